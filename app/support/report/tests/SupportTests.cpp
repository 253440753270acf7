/*
 * Checks SupportImpl against fixed sources, a clock set by hand and a temporary folder: the state
 * text, the age wording, the map of exported rules files, the feedback attachments and the site
 * report link. A test sets the fields of the shared FakeSources, gets a new SupportImpl from the
 * fixture's support() and runs the returned task to its end with run(). State texts are compared
 * whole, so a change of one space or line break fails both state tests. Failures are checked in
 * the result and in the captured log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/support/report/Support.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace std::chrono;

// Keeps the answers that vary in public fields. The fixture hands the same object to each
// SupportImpl it makes, so a test can change a field between two calls. The other answers are
// constants that appear again in kHead and kBlockers.
class FakeSources final : public SupportSources {
public:
    runtime::Task<std::vector<flm::FilterInfo>> enabledFilters() override {
        std::vector<flm::FilterInfo> out;
        for (const auto& f : filters) {
            if (f.isEnabled) out.push_back(f);
        }
        co_return out;
    }
    runtime::Task<std::vector<flm::FilterInfo>> allFilters() override { co_return filters; }
    runtime::Task<std::vector<flm::FilterRule>> userRules() override { co_return rules; }
    std::vector<std::pair<std::string, std::string>> thirdPartyDependencies() override {
        return {{"WebKitGTK", "2.46.5"}, {"SQLite", "3.40.1"}};
    }
    // Shown in kHead, in this order, as Auto filters update Enabled, Real-time filters update
    // Disabled and Debug logging Enabled. The middle value differs so that a swap with a neighbour
    // shows.
    DiagnosticSettings currentSettings() override { return {true, false, true}; }
    bool advancedRules() override { return true; }
    bool brakvelExtra() override { return false; }
    bool protectionEnabled() override { return true; }
    runtime::Task<SafariExtension::Status> blockerStatus(SafariBlockerType type) override {
        // One type gets a different status, so the text also proves that each status stands beside
        // its own blocker.
        co_return type == SafariBlockerType::custom ? SafariExtension::Status::limitExceeded
                                                    : SafariExtension::Status::ok;
    }
    system_clock::time_point lastFiltersUpdate() override { return lastUpdate; }
    runtime::Task<std::string> applicationId() override { co_return std::string("APPID"); }
    runtime::Task<URLFilterState> urlFilterState() override {
        // The message must match the end of the warning that the failing URL filter test looks
        // for.
        if (urlFilterFails) throw std::runtime_error("service gone");
        co_return URLFilterState{};
    }
    BloomMetadata bloomMetadata() override { return {}; }
    std::optional<int64_t> protectionLevelOption() override { return 7; }
    std::optional<std::string> lastError() override { return std::nullopt; }
    runtime::Task<std::optional<std::filesystem::path>> blockerRulesFile(const std::string& name) override {
        if (!present) co_return std::nullopt;
        // The path is only joined, not looked up on disk, so tests can compare it without creating
        // files. The name may hold a folder: ".webext/rules.txt" gives
        // "/group/rules/.webext/rules.txt".
        co_return std::filesystem::path("/group/rules") / name;
    }
    runtime::Task<std::optional<std::filesystem::path>> mailRulesFile(const std::string& name) override {
        if (!present) co_return std::nullopt;
        co_return std::filesystem::path("/group/mail") / name;
    }

    std::vector<flm::FilterInfo> filters;
    std::vector<flm::FilterRule> rules;
    system_clock::time_point lastUpdate;
    bool urlFilterFails = false;
    // Switches the blocker rules files and the mail rules file together: false makes all of them
    // missing.
    bool present = true;
};

// The version is derived from the id, so id 2 gives "1.0.2" and the expected texts can be worked
// out from the id alone.
flm::FilterInfo filter(int64_t id, std::string name, bool custom, bool enabled, std::string url = "") {
    flm::FilterInfo f;
    f.filterId = id;
    f.name = std::move(name);
    f.version = "1.0." + std::to_string(id);
    f.isCustom = custom;
    f.isEnabled = enabled;
    f.url = std::move(url);
    return f;
}

class SupportTest : public ::testing::Test {
protected:
    // Makes a new object on each call, while the sources and the clock stay shared. The system,
    // architecture and locale strings are fixed here because kHead repeats them. A test that needs
    // archiving passes its own function, otherwise the field stays empty.
    SupportImpl support(std::function<void(const std::filesystem::path&, std::map<std::string, std::string>,
                                           std::function<void(std::exception_ptr)>)>
                            archive = {}) {
        SupportImpl::Environment env;
        env.clock = clock;
        env.temporaryFolder = temp.path();
        env.osVersionString = "Version 12.5.0 (Build 6.1.0-18-amd64)";
        env.architecture = "x86_64";
        env.locale = "en_US";
        env.createArchive = std::move(archive);
        return SupportImpl(sources, env);
    }
    template <class T>
    static T run(runtime::Task<T> task) {
        // Blocks until the task is done. Tests call run(support().method()) in one expression,
        // which keeps the temporary SupportImpl alive while its task runs. A task stored in a
        // variable and run later would outlive that object.
        return runtime::blockOn(runtime::poolExecutor(), std::move(task));
    }
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    // The archive name tessiva_logs_20240305070809.zip in the attachment test is this time written
    // as digits, so the two must change together.
    std::shared_ptr<runtime::ManualClock> clock =
        std::make_shared<runtime::ManualClock>(system_clock::time_point(seconds(1'709'622'489)));  // 2024-03-05 07:08:09 UTC
    testing::TempDir temp;
};

// The state text up to the age of the filters. Each state test puts its own age text between this
// and kBlockers.
const std::string kHead =
    "Application version: 3.0\nApplication channel: release\n\nApplication ID: APPID\n\n"
    "Platform: Mac OS X\nOS: Version 12.5.0 (Build 6.1.0-18-amd64)\nArch: x86_64\nLocale: en_US\n\n"
    "Modules versions:\n    WebKitGTK version: 2.46.5\n    SQLite version: 3.40.1\n\n"
    "Diagnostic Settings:\n    Auto filters update: Enabled\n    Real-time filters update: Disabled\n"
    "    Debug logging: Enabled\n\nFiltration: Enabled\n    Advanced rules: Enabled\n    Brakvel Extra: Disabled\n"
    "    Filters last updated: ";
// Starts with the line break that ends the age line. The names and their order are part of the
// expected text, and only Custom differs, as blockerStatus sets it.
const std::string kBlockers =
    "\n\nExtensions:\n    General: ok\n    Privacy: ok\n    Security: ok\n    Social: ok\n    Other: ok\n"
    "    Custom: limitExceeded\n    Advanced: ok\n\n";

TEST_F(SupportTest, StateWithoutFiltersOrRules) {
    // The 59 seconds are there to show that the age is cut and not rounded: 3 h 7 min 59 s still
    // reads "3h 7m ago".
    sources->lastUpdate = clock->wallNow() - hours(3) - minutes(7) - seconds(59);
    const auto text = run(support().applicationState());
    // The empty cases differ by section: custom filters print None, while the list of enabled
    // filters leaves a line with just its indent.
    EXPECT_EQ(text, kHead + "3h 7m ago" + kBlockers +
                        "System Wide Protection:\n    Enabled: No\n    Protection level: essential\n    Status: invalid\n"
                        "    Rules count: Unknown\n    Last update: Unknown\n    Last disconnect error: None"
                        "\n\nUser Rules:\n    Enabled count: 0\n    Status: disabled\n\nCustom Filters:\n    None"
                        "\n\nEnabled filters:\n    \n\nLast error: None\n")
        << text;
}

TEST_F(SupportTest, StateWithFiltersRulesAndAFailingUrlFilter) {
    // Below one hour the hours part is left out, so this reads "59m ago" and not "0h 59m ago".
    sources->lastUpdate = clock->wallNow() - minutes(59);
    sources->urlFilterFails = true;
    // Covers a built-in filter, an enabled custom one, a disabled custom one and one from a local
    // file. Filter 1001 is disabled and appears in neither list, and the numbering skips it too,
    // so Local is Filter 2.
    sources->filters = {filter(2, "Base", false, true), filter(1000, "Mine", true, true, "https://l.example/a.txt"),
                        filter(1001, "Off", true, false, "https://l.example/b.txt"),
                        filter(1002, "Local", true, true, "file:///home/u/c.txt")};
    // One of the two rules is enabled: the count is 1, which is enough for the status to be
    // active.
    sources->rules = {{"||a.example^", true}, {"||b.example^", false}};
    testing::ScopedLogCapture capture;
    const auto text = run(support().applicationState());
    // The failure stays within its section, which reads "State unavailable". The sections after it
    // are still written in full.
    EXPECT_EQ(text, kHead + "59m ago" + kBlockers +
                        "System Wide Protection:\n    State unavailable"
                        "\n\nUser Rules:\n    Enabled count: 1\n    Status: active\n\nCustom Filters:"
                        "\n    Filter 1:\n        Name: Mine\n        URL: https://l.example/a.txt\n        Trusted: false"
                        "\n    Filter 2:\n        Name: Local\n        URL: file:///home/u/c.txt\n        Trusted: false"
                        "\n\nEnabled filters:\n    ID=2 Name=Base Version=1.0.2\n    ID=1000 Name=Mine Version=1.0.1000"
                        "\n    ID=1002 Name=Local Version=1.0.1002\n\nLast error: None\n")
        << text;
    size_t warnings = 0;
    // The comparison adds 1 for a warning and 0 for another level.
    for (const auto& r : capture.handler().records()) warnings += r.level == LogLevel::warning;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(capture.contains("System Wide Protection state unavailable for diagnostics: service gone"));
}

TEST_F(SupportTest, AgeTexts) {
    const auto now = clock->wallNow();
    EXPECT_EQ(SupportImpl::ageText(now, now - hours(3) - minutes(7)), "3h 7m ago");
    EXPECT_EQ(SupportImpl::ageText(now, now - minutes(59)), "59m ago");
    // A last update two hours ahead of the clock gives zero and not a negative age.
    EXPECT_EQ(SupportImpl::ageText(now, now + hours(2)), "0m ago");
}

TEST_F(SupportTest, ExportMapNamesAndWarnings) {
    // Eight rules files and state.txt make the nine entries.
    auto files = run(support().createAdditionalFilesDict(std::string("state")));
    EXPECT_EQ(files.size(), 9u);
    EXPECT_EQ(std::get<std::filesystem::path>(files.at("rules.txt")), "/group/rules/.webext/rules.txt");
    EXPECT_EQ(std::get<std::filesystem::path>(files.at("blocking-content-rules-mail.json")),
              "/group/mail/blocking-content-rules-mail.json");
    EXPECT_EQ(std::get<std::string>(files.at("state.txt")), "state");

    // The next support() sees this change because it gets the same sources. Without a state text
    // there is no state.txt either, so the map ends up empty.
    sources->present = false;
    testing::ScopedLogCapture capture;
    files = run(support().createAdditionalFilesDict(std::nullopt));
    EXPECT_TRUE(files.empty());
    size_t warnings = 0;
    for (const auto& r : capture.handler().records()) warnings += r.level == LogLevel::warning;
    // One warning for each of the eight files that the first call returned.
    EXPECT_EQ(warnings, 8u);
    EXPECT_TRUE(capture.contains("Rules file for socialWidgetsAndAnnoyances not found"));
    EXPECT_TRUE(capture.contains("[Mail] Ruleset file not found for log export"));
}

TEST_F(SupportTest, AttachmentsAreTheStateAloneOrTheArchiveHoldingIt) {
    bool archived = false;
    // The archive function only sets a flag, which proves that a request without logs never
    // reaches archiving.
    auto withoutLogs = run(support([&](auto&&...) { archived = true; }).generateAttachments(false, "state text"));
    ASSERT_EQ(withoutLogs.size(), 1u);
    EXPECT_EQ(withoutLogs[0].fileName, "state.txt");
    EXPECT_EQ(withoutLogs[0].mimeType, "text/plain");
    EXPECT_EQ(withoutLogs[0].fileContent, "state text");
    EXPECT_FALSE(archived);

    // A file planted beforehand under the archive's name neither blocks nor replaces it.
    testing::writeFile(temp.path() / "tessiva_logs_20240305070809.zip", "planted");
    std::map<std::string, std::string> items;
    std::filesystem::path written;
    // Stands in for the archiver and copies what it was given into locals, since those checks run
    // after the task is done. It holds the locals by reference, which works because run() blocks.
    auto archive = [&](const std::filesystem::path& destination, std::map<std::string, std::string> included,
                       std::function<void(std::exception_ptr)> done) {
        items = included;
        written = destination;
        // The folder has to be examined here, inside the callback, because it is gone once the
        // request is finished.
        struct stat folder {};
        ASSERT_EQ(::stat(destination.parent_path().c_str(), &folder), 0);
        // Only the owner may enter the folder, so other users of the shared temporary folder
        // cannot reach the archive in it.
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(folder.st_uid, ::getuid());
        // The planted file has the same name but lies one level up, so the destination is still
        // free.
        EXPECT_FALSE(std::filesystem::exists(destination));
        testing::writeFile(destination, "PK-bytes");
        // A null pointer reports success. The failing archiver below passes an exception through
        // the same callback.
        done(nullptr);
    };
    const auto withLogs = run(support(archive).generateAttachments(true, "state text"));
    ASSERT_EQ(withLogs.size(), 1u);
    EXPECT_EQ(withLogs[0].fileName, "tessiva_logs_20240305070809.zip");
    EXPECT_EQ(withLogs[0].mimeType, "application/zip");
    EXPECT_EQ(withLogs[0].fileContent, "PK-bytes");
    // With logs the state text goes into the archive as an item and not beside it as a second
    // attachment.
    EXPECT_EQ(items, (std::map<std::string, std::string>{{"state.txt", "state text"}}));
    EXPECT_NE(written.parent_path(), temp.path());
    EXPECT_FALSE(std::filesystem::exists(written.parent_path())) << "the private folder outlives the request";

    testing::ScopedLogCapture capture;
    auto failing = [](const std::filesystem::path&, std::map<std::string, std::string>,
                      std::function<void(std::exception_ptr)> done) {
        done(std::make_exception_ptr(std::runtime_error("zip failed")));
    };
    // An archiving error does not reach the caller as an exception: the list is empty and the
    // error is logged.
    EXPECT_TRUE(run(support(failing).generateAttachments(true, "s")).empty());
    EXPECT_TRUE(capture.contains("Error while generating logs for support: zip failed"));
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) left.push_back(entry.path().filename());
    // Only the planted file is left, so the failed request has removed its folder as well.
    EXPECT_EQ(left, std::vector<std::filesystem::path>{"tessiva_logs_20240305070809.zip"});
}

TEST_F(SupportTest, ReportLinkFromThePopup) {
    // The three built-in ids are joined with dots. The "&" straight after 224 in the check proves
    // that the custom filter's id 1000 is not among them.
    sources->filters = {filter(1, "A", false, true), filter(2, "B", false, true), filter(224, "C", false, true),
                        filter(1000, "Ads, extra", true, true, "file:///x.txt")};
    const auto link = run(support().reportSiteURL("https://site.example/", "safari_popup", "https://r.example"));
    ASSERT_TRUE(link);
    EXPECT_NE(link->find("filters=1.2.224&"), std::string::npos) << *link;
    // The comma in the name becomes "|" and the file address is replaced by "none", giving "Ads|
    // extra (url: none)" before percent-encoding. The local path thus stays out of the link.
    EXPECT_NE(link->find("custom_filters=Ads%7C%20extra%20%28url%3A%20none%29"), std::string::npos) << *link;
    EXPECT_NE(link->find("from=safari_popup"), std::string::npos);
    EXPECT_EQ(link->find("extensions="), std::string::npos);
    EXPECT_FALSE(run(support().reportSiteURL(std::nullopt, "support", std::nullopt)));
}

}  // namespace
}  // namespace tessiva::app
