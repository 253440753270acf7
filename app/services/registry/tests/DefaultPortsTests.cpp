// The services made from the default ports over the locator of a temporary data root:
// every service answers, and a feedback message goes through the support report to a
// loopback backend.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/core/backend/tests/FeedbackServer.h"
#include "app/main/PipelineStartup.h"
#include "app/services/registry/DefaultWebUIServicePorts.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "flm/library/tests/LoopbackServer.h"
#include "shared/archive/SystemUtil.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"
#include "testsupport/ZipMaking.h"

namespace tessiva::app::services {
namespace {

// Goes to the services through the last callback of BackendPlaces and to FeedbackServer through
// its constructor, so both ends agree unless a case asks for a wrong digest.
const std::string kSecret = "feedback-test-secret";

// Calls one method through the service's stub and waits for its answer.
std::string call(webui::WKWebViewServiceHandler& service, std::string_view method,
                 const google::protobuf::Message& request) {
    // A promise cannot be copied, so the reply lambda captures a shared pointer to it; that keeps
    // the lambda copyable and the promise alive for a reply that comes from another thread.
    auto answered = std::make_shared<std::promise<std::string>>();
    auto answer = answered->get_future();
    service.handleRequest(method, request.SerializeAsString(),
                          [answered](std::string bytes) { answered->set_value(std::move(bytes)); });
    // Waits without a time limit. This frame still holds the promise, so a reply callback that is
    // dropped uncalled does not break it, and the wait then never ends.
    return answer.get();
}

// Gives each test its own temporary root, catalogue server and pipeline. The pipeline is built but
// not started here, and the services are made by the test itself through services(), because the
// backend differs from test to test.
class DefaultPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The catalogue has one group and no filters, so no list of its own can be mistaken for
        // one that a test imports.
        catalogue_.set("/filters.json", R"({"groups": [{"groupId": 1, "groupName": "Ad blocking"}],
            "tags": [], "filters": []})");
        PipelineStartup::Options options;
        // The group folder, both defaults stores and the keychain point into the temporary root or
        // into memory, so these stores are not the ones of the account running the test.
        options.groupFolder = dir_ / "group";
        options.flmLibrary = TESSIVA_FLM_LIBRARY;
        options.metadataUrl = catalogue_.url("/filters.json");
        options.standardDefaults = std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir_ / "standard");
        options.groupDefaults = std::make_shared<platform::UserDefaults>("group", dir_ / "groupDefaults");
        options.keychain = std::make_shared<test_support::MemoryItemStore>();
        pipeline_ = std::make_unique<PipelineStartup>(std::move(options));
    }

    void TearDown() override { pipeline_->stop(); }

    // The services over the default ports, their backend at `backend` (none when empty).
    WebUIServices services(std::optional<std::string> backend) {
        // The callback captures `backend` by value, since it can be asked when a message is sent,
        // long after this function has returned.
        BackendPlaces places{[backend] { return backend; }, [] { return std::nullopt; },
                             [] { return std::nullopt; }, [] { return kSecret; }};
        // Kept in the fixture so that a test can reach the ports directly after the services are
        // made; calling services() again replaces them.
        made_ = makeDefaultWebUIServicePorts(pipeline_->locator(), WebUIShell{}, places);
        return makeWebUIServices(pipeline_->locator(), made_.ports);
    }

    // Members are destroyed from the last to the first, so the ports and the pipeline go before
    // the server and the folder they were set up with.
    tessiva::testing::TempDir dir_{"default-ports"};
    flm::library::testing::LoopbackServer catalogue_;
    std::unique_ptr<PipelineStartup> pipeline_;
    DefaultWebUIServicePorts made_;
};

TEST_F(DefaultPortsTest, EveryPortIsFilledWithoutAShell) {
    // The returned services are dropped; the call is made for made_, which it fills.
    services(std::nullopt);
    const auto& p = made_.ports;
    // One joined condition, so a failure tells that some port is empty but not which. The channel
    // name is left out because it has a default.
    EXPECT_TRUE(p.windows && p.statusBarItemController && p.support && p.importExportService && p.telemetrySender &&
                p.abTestsStorage && p.appUpdater && p.urlFilterService && p.urlFilterUIState &&
                p.experimentalSystemWideProtection && p.setExperimentalSystemWideProtection && p.appReset &&
                p.filePanelPresenter && p.extensionPreferences && p.workspace && p.diagnostics && p.localized &&
                p.systemIsDark && p.serviceSupervisor);
    // Without a display the panel can only answer as cancelled.
    EXPECT_FALSE(p.filePanelPresenter->present(ui::SelectFileParams{}));
}

// One method per service, each of them only reading (or writing a setting of the temporary root).
TEST_F(DefaultPortsTest, EveryServiceAnswers) {
    const auto all = services(std::nullopt);
    // The table below holds references to these two messages, so they have to live as long as it
    // does.
    ui::EmptyValue empty;
    ui::BoolValue off;
    const struct {
        const char* service;
        const char* method;
        const google::protobuf::Message& request;
    } cases[] = {
        {"FiltersService", "GetFiltersMetadata", empty},    {"AdvancedBlockingService", "GetAdvancedRules", empty},
        {"SettingsService", "GetSettings", empty},          {"UserRulesService", "GetUserRules", empty},
        {"SafariExtensionsService", "GetSafariExtensions", empty}, {"InternalService", "GetSystemLanguage", empty},
        {"TraySettingsService", "GetTraySettings", empty},  {"OnboardingService", "GetSystemLanguage", empty},
        {"ThemeService", "GetEffectiveTheme", empty},       {"SystemService", "OpenLoginItemsSettings", empty},
        {"TelemetryService", "GetActiveABTests", empty},    {"ConsentService", "UpdateAllowTelemetry", off},
        {"AppInfoService", "GetAbout", empty},              {"AppUpdateService", "CheckApplicationVersion", empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "." + c.method);
        // The lookup is asserted before it is dereferenced; a null entry ends the test with the
        // service and method named by the trace.
        const auto service = all.byName(c.service);
        ASSERT_TRUE(service);
        // The bytes are ignored: what is checked here is that an answer arrives at all. The
        // content is looked at below, for GetAbout alone.
        call(*service, c.method, c.request);
    }
    ui::AppInfo about;
    ASSERT_TRUE(about.ParseFromString(call(*all.byName("AppInfoService"), "GetAbout", empty)));
    EXPECT_EQ(about.version(), "3.0");
    EXPECT_FALSE(about.dependencies().empty());
    EXPECT_FALSE(about.update_available());
}

// The logs export writes the state text into the archive at the picked path, or fails.
TEST_F(DefaultPortsTest, LogsAreExportedWithTheStateText) {
    services(std::nullopt);
    const auto archive = dir_ / "picked" / "logs.zip";
    std::filesystem::create_directories(archive.parent_path());
    // blockOn runs the export task to its end, so the archive is complete before it is unpacked,
    // and an exception from the task comes out here.
    runtime::blockOn(runtime::poolExecutor(), made_.ports.support->exportLogs("the state text", archive.string()));
    std::filesystem::create_directories(dir_ / "unpacked");
    // The result is an optional bool, so comparing it with an engaged true rejects both an empty
    // result and false.
    ASSERT_EQ(SystemUtil::uncompress(archive, dir_ / "unpacked"), std::optional(true));
    EXPECT_EQ(tessiva::testing::readFile(dir_ / "unpacked" / "logs" / "state.txt"), "the state text");

    // A destination under a plain file cannot be written: the failure is thrown.
    std::ofstream(dir_ / "plain-file") << "x";
    // The parent of this path is a file, so the folder can be neither used nor created. The kind
    // of exception is left open.
    EXPECT_ANY_THROW(runtime::blockOn(
        runtime::poolExecutor(), made_.ports.support->exportLogs("text", (dir_ / "plain-file" / "logs.zip").string())));
}

// A custom list named by an archive may be only what the filters page would take, and a
// local one only a file the user picked: otherwise the import is refused whole, naming
// the entry, and nothing of the file reaches the filter database.
TEST_F(DefaultPortsTest, AnImportReadsOnlyLocalListsTheUserPicked) {
    services(std::nullopt);
    auto supervisor = pipeline_->locator().filtersSupervisor();
    // Reads the filter database afresh at each call and keeps the custom lists alone, so a check
    // sees the state at that moment.
    auto customURLs = [&] {
        std::vector<std::string> urls;
        for (const auto& f : runtime::blockOn(runtime::poolExecutor(), supervisor->getAllFilters()))
            if (f.isCustom) urls.push_back(f.url);
        return urls;
    };
    // Wraps a payload in the manifest of its settings type. The payload is pasted in as it is, so
    // it has to be a complete JSON value, while the type is quoted here.
    auto item = [](const std::string& type, const std::string& payload) {
        return R"({"manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, "settingsType": ")" + type +
               R"("}, "payload": )" + payload + "}";
    };
    const auto list = dir_ / "picked" / "list.txt";
    std::filesystem::create_directories(list.parent_path());
    std::ofstream(list) << "! Title: Mine\n||picked.example^\n";
    // Writes the archive again for each address and imports it. The result of the import is not
    // used; the log and the database show the outcome.
    auto importNaming = [&](const std::string& url) {
        const auto archive = dir_ / "custom.tessivasettings";
        tessiva::testing::makeZip(
            archive, {{"preferences/p.json", item("preferences", R"({"quitOption": 2})")},
                      {"blockingFilters/1000.json",
                       item("blockingFilters", R"({"filterId": 1000, "custom": true, "enabled": true, "trusted": true,
                            "name": "Mine", "subscriptionUrl": ")" + url + R"(", "rules": []})")}});
        runtime::blockOn(runtime::poolExecutor(),
                         made_.ports.importExportService->fetchSettingsForImport(archive.string()));
    };
    // The canonical form has symbolic links resolved, so the address still matches if the
    // temporary folder is reached through a link.
    const std::string picked = "file://" + std::filesystem::canonical(list).string();
    // Two spellings of a system file, then a proper list that exists but has not been picked yet:
    // being readable is not enough for the third one.
    for (const std::string& url : {std::string("file:///etc/passwd"), std::string("/etc/passwd"), picked}) {
        SCOPED_TRACE(url);
        // A new capture for every address, so a line logged for an earlier one cannot satisfy the
        // check.
        tessiva::testing::ScopedLogCapture log;
        importNaming(url);
        EXPECT_TRUE(log.contains(
            "Settings archive entry \"1000.json\" names a custom filter list that may not be read: " + url));
        EXPECT_TRUE(customURLs().empty());
    }
    // The older product's export names its lists the same way.
    std::ofstream(dir_ / "old.json") << R"({"protocol-version": "1", "filters": {"enabled-groups": [0],
        "custom-filters": [{"filterId": 5, "customUrl": "file:///etc/passwd", "enabled": true, "title": "C",
                            "trusted": true}]}})";
    {
        tessiva::testing::ScopedLogCapture log;
        runtime::blockOn(runtime::poolExecutor(),
                         made_.ports.importExportService->fetchSettingsForImport((dir_ / "old.json").string()));
        EXPECT_TRUE(log.contains("Settings archive entry \"old.json\" names a custom filter list that may not be read: "
                                 "file:///etc/passwd"));
        EXPECT_TRUE(customURLs().empty());
    }
    // Once picked it is read, from the address that was checked.
    webui::PathGrantStore::shared().grant(std::filesystem::canonical(list).string());
    // The address takes a detour, picked/../picked/list.txt, to the granted file. It is accepted,
    // and the list is stored under the plain canonical address.
    importNaming("file://" + (list.parent_path() / ".." / "picked" / "list.txt").string());
    EXPECT_EQ(customURLs(), std::vector<std::string>{picked});
}

// One row of the feedback table: status and wrongDigest set up the server, backendKnown decides
// whether the services get its address, and the last three fields are the expected outcome.
struct FeedbackCase {
    const char* what;
    bool addLogs;
    bool backendKnown;
    int status;
    bool wrongDigest;
    bool hasError;
    const char* message;
    const char* attachmentType;  // of the one "app_logs" part; none when nothing reached the server
};

// DefaultPortsTest already derives from ::testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in that base a second time.
class FeedbackTest : public DefaultPortsTest, public ::testing::WithParamInterface<FeedbackCase> {};

TEST_P(FeedbackTest, SendFeedbackMessageReachesTheBackend) {
    const auto& c = GetParam();
    backend_testing::FeedbackServer server(kSecret);
    server.status = c.status;
    server.echoWrongDigest = c.wrongDigest;
    const auto all = services(c.backendKnown ? std::optional(server.base()) : std::nullopt);

    ui::SupportMessage message;
    message.set_email("me@example.org");
    message.set_message("The page stays blank");
    message.set_theme("Bug report");
    message.set_add_logs(c.addLogs);
    ui::OptionalError reply;
    // A failed send is also answered with a well-formed OptionalError, so parsing has to succeed
    // in every row; the fields tell success from failure.
    ASSERT_TRUE(reply.ParseFromString(call(*all.byName("SettingsService"), "SendFeedbackMessage", message)));
    EXPECT_EQ(reply.haserror(), c.hasError);
    EXPECT_EQ(reply.message(), c.message);

    // Requests are handled on the server's side, so its parts are read under its mutex. The lock
    // is declared after the server and is therefore released before the server is destroyed.
    std::lock_guard lock(server.mutex_);
    // Applies to the row without a backend. The rows with status 500 or a wrong digest go on,
    // because there the form did reach the server.
    if (!c.attachmentType) {
        EXPECT_TRUE(server.parts.empty());
        return;
    }
    // The attachments are collected in a list apart from the fields, so the size check can tell
    // none or several from exactly one.
    std::map<std::string, std::string> fields;
    std::vector<httplib::MultipartFormData> logs;
    for (const auto& [name, part] : server.parts) {
        if (name == "app_logs") {
            logs.push_back(part);
        } else {
            fields[name] = part.content;
        }
    }
    // Indexing the map gives an empty string for a missing field, so an absent part fails these
    // comparisons like a wrong one.
    EXPECT_EQ(fields["email"], "me@example.org");
    EXPECT_EQ(fields["subject"], "Bug report");
    EXPECT_EQ(fields["description"], "The page stays blank");
    EXPECT_EQ(fields["version"], "3.0");
    EXPECT_FALSE(fields["applicationId"].empty());
    EXPECT_FALSE(fields["language"].empty());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].content_type, c.attachmentType);
    // Without logs the state text itself is attached; with logs an archive is sent, recognised by
    // the two letters a zip file starts with.
    if (!c.addLogs) {
        EXPECT_EQ(logs[0].filename, "state.txt");
        EXPECT_NE(logs[0].content.find("Application version: "), std::string::npos) << logs[0].content;
    } else {
        EXPECT_TRUE(logs[0].filename.starts_with("tessiva_logs_")) << logs[0].filename;
        EXPECT_TRUE(logs[0].content.starts_with("PK")) << "a zip archive";
    }
}

// The first member of each row becomes the end of the test's name, as in
// SendFeedbackMessageReachesTheBackend/stateOnly, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Feedback, FeedbackTest,
    ::testing::Values(
        FeedbackCase{"stateOnly", false, true, 200, false, false, "", "text/plain"},
        FeedbackCase{"withLogs", true, true, 200, false, false, "", "application/zip"},
        FeedbackCase{"httpError", false, true, 500, false, true, "badHttpCode(500)", "text/plain"},
        FeedbackCase{"unprovenAnswer", false, true, 200, true, true, "wrongXRequestKey", "text/plain"},
        FeedbackCase{"noBackend", false, false, 200, false, true, "No backend location is configured", nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tessiva::app::services
