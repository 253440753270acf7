/*
 * Exercises the crash client from both ends. One test spawns a child that crashes, then reads the
 * report it left on disk. The others store events through CrashClient in a temporary cache, send
 * them to a loopback HTTP service and compare what arrived with what stayed in the folder.
 * CrashClient is used through static functions, so the options given to start hold for the store
 * and send calls that follow it.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/crash/CrashClient.h"
#include "platform/crash/tests/LoopbackCrashCollector.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva::crash {
namespace {

// Counts each entry, whatever its extension, so a leftover temporary file shows up in the size
// checks. A folder that can't be opened gives an empty list instead of an exception. Directory
// order is unspecified, hence the sort.
std::vector<std::filesystem::path> reportsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Parsing throws on a missing or truncated file, which fails the calling test.
nlohmann::json readJson(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// Runs the crashing child with the sanitizers leaving the crash signals to our handler.
int runChild(const std::filesystem::path& cache, const std::string& mode, const std::string& component) {
    // An empty component is left out altogether: the child then sees argc 3 and sets no component
    // tag, whereas an empty fourth argument would set an empty one.
    std::vector<std::string> args{CRASH_CHILD_PATH, cache.string(), mode};
    if (!component.empty()) args.push_back(component);
    // posix_spawn wants arrays of mutable pointers ended by a null. The pointers refer into the
    // strings of args, so args must not change once this array is filled.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // These two entries are the child's whole environment; nothing is inherited from the test
    // process.
    std::vector<std::string> env{
        "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
        "allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0",
        "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, CRASH_CHILD_PATH, nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // This is the raw wait status, to be taken apart with WIFSIGNALED and WTERMSIG, not an exit
    // code.
    return status;
}

// An empty component means that the child is started without one and that the report must not
// carry the tag.
struct CrashCase {
    const char* mode;
    int signal;
    const char* component;
};

TEST(CrashCaptureTest, ACrashingChildLeavesOneCompleteReportAndDiesOfTheSignal) {
    // overflow: a worker thread's stack runs out; only a signal stack of its own lets the
    // handler run.
    for (const auto& c : {CrashCase{"segv", SIGSEGV, "tessiva-helper"}, CrashCase{"abort", SIGABRT, ""},
                          CrashCase{"overflow", SIGSEGV, ""}}) {
        testing::TempDir cache;
        const int status = runChild(cache.path(), c.mode, c.component);
        // A normal exit fails here, for example the 2 that the child returns when it has too few
        // arguments.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.mode << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto reports = reportsIn(reportsFolder(cache.path(), "BK"));
        // Asserted, not just expected, because the lines below index reports[0].
        ASSERT_EQ(reports.size(), 1u) << c.mode;
        EXPECT_EQ(reports[0].extension(), ".json");
        const auto report = readJson(reports[0]);
        const auto event = CrashEvent::fromJson(report);
        // The file is named after the event: an id of "abc" is stored as "abc.json".
        EXPECT_EQ(reports[0].stem(), event.eventId);
        EXPECT_EQ(event.tag("update.channel"), "release");
        // The child takes this from its argv[0], which runChild fills with the same path.
        EXPECT_EQ(event.extra->at("exec_path"), CRASH_CHILD_PATH);
        if (*c.component) {
            EXPECT_EQ(event.tag("component"), c.component);
            EXPECT_EQ(event.extra->at("component"), c.component);
        } else {
            EXPECT_FALSE(event.tag("component"));
        }
        ASSERT_TRUE(event.timestamp);
        // The time is in seconds since the epoch; two minutes of slack allow for a slow machine.
        EXPECT_NEAR(*event.timestamp, static_cast<double>(std::time(nullptr)), 120);
        EXPECT_EQ(report["exception"]["signal"], c.signal);
        bool inChild = false;
        // The module is compared as a resolved path, so symlinks in the build path are followed
        // first.
        const auto child = std::filesystem::canonical(CRASH_CHILD_PATH).string();
        // One frame inside the child is enough, since others may lie in system libraries, as with
        // abort. The contains check must come first: operator[] on a constant JSON object requires
        // the key to exist.
        for (const auto& frame : report["exception"]["frames"]) {
            if (frame.contains("module") && frame["module"] == child) {
                inChild = true;
                EXPECT_TRUE(frame["offset"].is_number_unsigned());
            }
        }
        EXPECT_TRUE(inChild) << report.dump(2);
    }
}

// A loopback crash-report service that keeps what it receives.
class Service : public tessiva::testing::LoopbackCrashCollector {
public:
    explicit Service(int status = 200) : LoopbackCrashCollector("/api/store", status) {}
};

// Turns the callback into a blocking call. An empty result means success. The promise lives on
// this stack frame, which stays until the callback has set it; a callback that never came would
// hang the test.
std::optional<std::string> sendAllAndWait() {
    std::promise<std::optional<std::string>> done;
    CrashClient::sendAllCrashReports([&](std::optional<std::string> error) { done.set_value(error); });
    return done.get_future().get();
}

class SendAllTest : public ::testing::Test {
protected:
    Options options(DeleteBehaviour behaviour, const std::string& address) {
        Options o;
        o.cacheDirectory = cache.path();
        o.serviceAddress = address;
        o.serviceKey = "k-123";
        o.deleteBehaviour = behaviour;
        o.timeout = std::chrono::seconds(20);
        return o;
    }
    // Needs an earlier CrashClient::start with options(), so that the event lands in the folder
    // that stored() counts.
    void store(const std::string& id, const std::string& component = "") {
        CrashEvent event;
        event.eventId = id;
        event.timestamp = 1700000000;
        if (!component.empty()) event.tags = std::map<std::string, std::string>{{"component", component}};
        CrashClient::captureEvent(event);
    }
    size_t stored() const { return reportsIn(reportsFolder(cache.path(), "BK")).size(); }
    // GoogleTest builds a new fixture for each test, so tests don't see each other's reports.
    // Loops inside one test do share this folder.
    testing::TempDir cache;
};

TEST_F(SendAllTest, EachReportIsOnePostWithTheKeyHeader) {
    Service service;
    CrashClient::start(options(DeleteBehaviour::always, service.url()));
    store("aaaa");
    store("bbbb", "ext");
    EXPECT_EQ(sendAllAndWait(), std::nullopt);
    // The server's handler fills these vectors on another thread, so they are read under its
    // mutex.
    std::lock_guard lock(service.mutex);
    ASSERT_EQ(service.bodies.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(service.bodies[0])["event_id"], "aaaa");
    EXPECT_EQ(nlohmann::json::parse(service.bodies[1])["tags"]["component"], "ext");
    EXPECT_EQ(service.keys, (std::vector<std::string>{"k-123", "k-123"}));
}

// Of the two reports stored per case, left is how many must remain after sending.
struct DeleteCase {
    DeleteBehaviour behaviour;
    int status;
    size_t left;
};

TEST_F(SendAllTest, DeleteBehaviourDecidesWhatStays) {
    for (const auto& c : {DeleteCase{DeleteBehaviour::never, 200, 2}, DeleteCase{DeleteBehaviour::onSuccess, 200, 0},
                          DeleteCase{DeleteBehaviour::onSuccess, 500, 2}, DeleteCase{DeleteBehaviour::always, 500, 0}}) {
        Service service(c.status);
        CrashClient::start(options(c.behaviour, service.url()));
        // The cases share one cache, and the first deliberately leaves both its reports, so each
        // case begins with an emptied folder. It is made again here because start has already run.
        std::filesystem::remove_all(reportsFolder(cache.path(), "BK"));
        std::filesystem::create_directories(reportsFolder(cache.path(), "BK"));
        store("one");
        store("two");
        const auto error = sendAllAndWait();
        // The error depends on the answer alone: with always and 500 the reports are gone, yet the
        // failure is still reported.
        EXPECT_EQ(error.has_value(), c.status != 200);
        EXPECT_EQ(stored(), c.left) << static_cast<int>(c.behaviour) << " " << c.status;
    }
}

TEST_F(SendAllTest, TheHookMayEnrichOrDrop) {
    Service service;
    auto o = options(DeleteBehaviour::always, service.url());
    o.beforeSend = [](CrashEvent event) -> std::optional<CrashEvent> {
        // Returning nothing drops the event. That isn't a failure, so the send still ends without
        // an error and the service sees one body, not two.
        if (event.tag("component") == "ext") return std::nullopt;
        event.userId = "APPID";
        return event;
    };
    CrashClient::start(o);
    store("aaaa");
    store("bbbb", "ext");
    EXPECT_EQ(sendAllAndWait(), std::nullopt);
    std::lock_guard lock(service.mutex);
    ASSERT_EQ(service.bodies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(service.bodies[0])["user"]["id"], "APPID");
}

TEST_F(SendAllTest, WithoutAServiceAddressNothingIsSentDeletedOrAsked) {
    bool asked = false;
    auto o = options(DeleteBehaviour::always, "");
    // The helper has set an empty string; the reset makes the address absent.
    o.serviceAddress.reset();
    o.beforeSend = [&](CrashEvent e) -> std::optional<CrashEvent> {
        asked = true;
        return e;
    };
    CrashClient::start(o);
    store("aaaa");
    std::optional<std::string> error;
    bool called = false;
    // No promise is needed, as the callback has to run before this call returns; plain locals
    // captured by reference are enough.
    CrashClient::sendAllCrashReports([&](std::optional<std::string> e) {
        called = true;
        error = e;
    });
    EXPECT_TRUE(called);  // at once, on the caller's thread
    EXPECT_TRUE(error);
    EXPECT_FALSE(asked);
    // The report stays although the behaviour is always: without an address, no sending is
    // attempted that could lead to deletion.
    EXPECT_EQ(stored(), 1u);
}

TEST_F(SendAllTest, AnUnreadableReportIsSetAsideNotLost) {
    Service service;
    CrashClient::start(options(DeleteBehaviour::always, service.url()));
    const auto folder = reportsFolder(cache.path(), "BK");
    // JSON cut off after a key can't be parsed. Even with always, the file must survive under a
    // new name, and the error must name it.
    testing::writeFile(folder / "broken.json", "{\"event_id\":");
    const auto error = sendAllAndWait();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("broken.json"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / "broken.json.bad"));
}

}  // namespace
}  // namespace tessiva::crash
