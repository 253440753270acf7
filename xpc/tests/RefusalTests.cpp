#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "app/pipeline/health/LoginItemManager.h"
#include "shared/codesign/TeamKeyStore.h"
#include "xpc/PeerValidation.h"
#include "xpc/XPCGate.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::xpc {
namespace {

namespace fs = std::filesystem;
const std::string kHelperGate = app::kLoginHelperIdentifier;
constexpr uid_t kNobody = 65534;

// The gate in this (signed) test process; the peers are child programs.
struct RefusalFixture {
    test::XpcScope scope;
    std::shared_ptr<XPCGate> gate = XPCGate::create(std::string(kTeamRequirement));
    std::shared_ptr<test::RecordingDelegate> delegate = [this] {
        auto recording = std::make_shared<test::RecordingDelegate>();
        recording->forward = gate;
        return recording;
    }();
    std::shared_ptr<XPCListener> listener = XPCListener::initWithName(kHelperGate, delegate);

    // A consumer program asks the gate whether it answers.
    std::string ping(const fs::path& program, std::vector<std::string> prefix = {}, std::vector<std::string> env = {}) {
        prefix.push_back(program.string());
        prefix.push_back("consumer");
        prefix.push_back("TestAPI:1");
        test::Program consumer(prefix, env);
        EXPECT_EQ(consumer.readLine(), "ready");
        consumer.send("ping");
        const auto answer = consumer.readLine().value_or("(ended)");
        consumer.finish();
        return answer;
    }
};

bool root() { return ::geteuid() == 0; }

TEST(XpcRefusal, TheBuildsSignedProgramIsAdmitted) {
    RefusalFixture f;
    ASSERT_TRUE(f.listener->resume());
    EXPECT_EQ(f.ping(TEST_PEER), "ping YES");
    EXPECT_EQ(f.scope.log().count("Failed to validate connection"), 0u);
}

TEST(XpcRefusal, UnsignedAndForeignSignedProgramsAreRefused) {
    RefusalFixture f;
    ASSERT_TRUE(f.listener->resume());
    testing::TempDir keys("tessiva-keys");
    test::makeKeyPair(keys / "other.pem", keys / "other.pub");
    struct Case {
        const char* name;
        fs::path program;
    };
    const std::vector<Case> cases = {
        {"unsigned", test::copyOfTestPeer(f.scope.root() / "unsigned")},
        {"another team's key", test::copyOfTestPeer(f.scope.root() / "other-team", "OTHERTEAM1", keys / "other.pem")},
        {"our team's name with another key",
         test::copyOfTestPeer(f.scope.root() / "forged", "ZX9R4KDLQW", keys / "other.pem")},
    };
    size_t refusals = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(f.ping(c.program), "ping NO") << c.name;
        ++refusals;
        EXPECT_EQ(f.scope.log().count("SecCodeCheckValidityWithErrors() failed for connection"), refusals) << c.name;
        EXPECT_EQ(f.scope.log().count("Failed to validate connection"), refusals) << c.name;
    }
}

TEST(XpcRefusal, AnotherTeamsValidSignatureFailsTheTeamCheck) {
    if (!root()) GTEST_SKIP() << "trusted key folders must be root's";
    RefusalFixture f;
    testing::TempDir keys("tessiva-keys");
    ::chmod(keys.path().c_str(), 0755);
    fs::create_directories(keys / "trusted");
    fs::create_directories(keys / "secret");
    fs::copy_file(TeamKeyStore::installed().folder() / "ZX9R4KDLQW.pub", keys / "trusted/ZX9R4KDLQW.pub");
    test::makeKeyPair(keys / "secret/other.pem", keys / "trusted/OTHERTEAM1.pub");
    setTrustedTeamKeys(TeamKeyStore(keys / "trusted"));
    // The default requirement alone would let any trusted team through.
    f.delegate->forward = nullptr;
    f.delegate->configure = [&](const std::shared_ptr<XPCConnection>& connection) {
        f.gate->configureConnection(connection, *f.listener);
    };
    ASSERT_TRUE(f.listener->resume());
    const auto program = test::copyOfTestPeer(f.scope.root() / "other-team", "OTHERTEAM1", keys / "secret/other.pem");
    EXPECT_EQ(f.ping(program), "ping NO");
    EXPECT_EQ(f.scope.log().count("Team ID mismatch for connection"), 1u);
    EXPECT_EQ(f.scope.log().count("Expected: ZX9R4KDLQW, Got: OTHERTEAM1"), 1u);
    setTrustedTeamKeys(TeamKeyStore::installed());
}

// The build's signed program running injected code: preloaded by loader variables, or
// a library loaded from outside the system's folders. The same program is admitted
// without it (above).
TEST(XpcRefusal, ASignedProgramRunningInjectedCodeIsRefused) {
    RefusalFixture f;
    ASSERT_TRUE(f.listener->resume());
    const std::string systemLibrary = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    ASSERT_TRUE(fs::exists(systemLibrary));
    const fs::path copied = f.scope.root() / "libinjected.so";
    fs::copy_file(systemLibrary, copied);
    // A sanitizer build insists on coming first; the loader variable is what is tested.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string asan =
        std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : "") + "verify_asan_link_order=0";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string library;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"LD_PRELOAD", {"LD_PRELOAD=" + systemLibrary, asan}, "", "it started with LD_PRELOAD set"},
        {"LD_AUDIT", {"LD_AUDIT=" + copied.string(), asan}, "", "it started with LD_AUDIT set"},
        {"LD_LIBRARY_PATH", {"LD_LIBRARY_PATH=" + f.scope.root().string()}, "", "it started with LD_LIBRARY_PATH set"},
        {"unsigned library", {}, copied.string(), "libinjected.so, which is not signed for team ZX9R4KDLQW"},
    };
    size_t refusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{TEST_PEER, "consumer", "TestAPI:1"};
        if (!c.library.empty()) argv.push_back(c.library);
        test::Program consumer(argv, c.env);
        ASSERT_EQ(consumer.readLine(), "ready");
        consumer.send("ping");
        EXPECT_EQ(consumer.readLine(), "ping NO");
        consumer.finish();
        ++refusals;
        EXPECT_EQ(f.scope.log().count(c.reason), 1u);
        EXPECT_EQ(f.scope.log().count("Failed to validate connection"), refusals);
    }
}

// Any user can enter a mount namespace of its own and bind a file of its choosing over a
// system library's path there; the signed program then loads it from a "system" path.
TEST(XpcRefusal, APeerInItsOwnMountNamespaceIsRefused) {
    if (std::system("/usr/bin/unshare -Urm /bin/true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "this machine does not let a user create a user and mount namespace";
    RefusalFixture f;
    ASSERT_TRUE(f.listener->resume());
    const fs::path planted = f.scope.root() / "libplanted.so";
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", planted);
    const std::string systemPath = "/usr/lib/os-release";
    ASSERT_TRUE(fs::is_regular_file(systemPath));
    test::Program consumer({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                            "/usr/bin/mount --bind \"$1\" \"$2\" && exec \"$0\" consumer TestAPI:1 \"$2\"",
                            TEST_PEER, planted.string(), systemPath});
    ASSERT_EQ(consumer.readLine(), "ready");
    consumer.send("ping");
    EXPECT_EQ(consumer.readLine(), "ping NO");
    consumer.finish();
    EXPECT_EQ(f.scope.log().count("it runs in another mount namespace"), 1u);
    EXPECT_EQ(f.scope.log().count("Failed to validate connection"), 1u);
    // The same program in our namespace is still admitted.
    EXPECT_EQ(f.ping(TEST_PEER), "ping YES");
}

TEST(XpcRefusal, ATracedPeerIsRefused) {
    RefusalFixture f;
    ASSERT_TRUE(f.listener->resume());
    test::Program consumer({TEST_PEER, "consumer", "TestAPI:1"});
    ASSERT_EQ(consumer.readLine(), "ready");
    test::Program tracer({TEST_PEER, "tracer", std::to_string(consumer.pid())});
    const auto seized = tracer.readLine();
    if (seized != "seized") GTEST_SKIP() << "cannot trace here: " << seized.value_or("(ended)");
    consumer.send("ping");
    EXPECT_EQ(consumer.readLine(), "ping NO");
    EXPECT_EQ(f.scope.log().count("Codesign flags (1) check failed for connection"), 1u);
    tracer.finish();
    consumer.finish();
}

// A runtime folder of the unprivileged user whose socket is a link to ours, so that
// user's program reaches our listener through its own runtime folder.
fs::path nobodysRuntime(const test::XpcScope& scope) {
    const fs::path base = scope.root() / "nobody";
    fs::create_directories(base / "tessiva");
    ::chown(base.c_str(), kNobody, kNobody);
    ::chown((base / "tessiva").c_str(), kNobody, kNobody);
    ::chmod((base / "tessiva").c_str(), 0700);
    ::chmod(scope.root().c_str(), 0711);
    return base;
}

TEST(XpcRefusal, APeerOfAnotherUserIsRefused) {
    if (!root()) GTEST_SKIP() << "needs root to run a program as another user";
    RefusalFixture f;
    ASSERT_TRUE(f.listener->resume());
    const auto other = nobodysRuntime(f.scope);
    ::chmod(f.scope.runtimeFolder().c_str(), 0711);
    const auto socket = f.scope.runtimeFolder() / (kHelperGate + ".sock");
    ::chmod(socket.c_str(), 0666);
    fs::create_symlink(socket, other / "tessiva" / (kHelperGate + ".sock"));
    EXPECT_EQ(f.ping(TEST_PEER, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                     {"XDG_RUNTIME_DIR=" + other.string(), "TESSIVA_HOME=" + (other / "home").string()}),
              "ping NO");
    EXPECT_EQ(f.scope.log().count("peer runs as uid 65534"), 1u);
}

// Any process of the same user may copy a signed program's admitted socket
// (pidfd_getfd needs no privilege against one's own processes) and write its own call
// on it. Each end of each kind of connection refuses that call unread, logs it and
// closes; the admitted peer's own call went through before.
TEST(XpcRefusal, ACallOnABorrowedConnectionIsRefused) {
    test::XpcScope scope;
    // As root, every program runs as an unprivileged user, without CAP_SYS_PTRACE.
    std::vector<std::string> prefix;
    std::vector<std::string> env;
    if (root()) {
        const auto other = nobodysRuntime(scope);
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        env = {"XDG_RUNTIME_DIR=" + other.string(), "TESSIVA_HOME=" + (other / "home").string()};
    }
    const auto run = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        return std::make_unique<test::Program>(argv, env);
    };
    struct Case {
        const char* name;
        bool anonymous;
        bool serverReceives;
    };
    const Case cases[] = {
        {"a named service's server end", false, true},
        {"a named service's client end", false, false},
        {"an anonymous endpoint's server end", true, true},
        {"an anonymous endpoint's client end", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = run({TEST_PEER, "pair-server", kHelperGate});
        const auto ready = server->readLine().value_or("(ended)");
        ASSERT_EQ(ready.rfind("ready /", 0), 0u) << ready;
        auto client = c.anonymous
                          ? run({TEST_PEER, "pair-client", "endpoint", ready.substr(6), std::to_string(server->pid())})
                          : run({TEST_PEER, "pair-client", "service", kHelperGate});
        ASSERT_EQ(server->readLine(), "called hello");
        ASSERT_EQ(client->readLine(), "reply echo hello");

        auto& receiver = c.serverReceives ? *server : *client;
        auto& victim = c.serverReceives ? *client : *server;
        auto borrower = run({TEST_PEER, "borrower", std::to_string(victim.pid()), std::to_string(receiver.pid())});
        const auto sent = borrower->readLine().value_or("(ended)");
        if (sent.rfind("failed", 0) == 0) GTEST_SKIP() << "this machine does not let a user copy descriptors: " << sent;
        ASSERT_EQ(sent, "sent 1");

        const auto refusal = receiver.readLine().value_or("(ended)");
        ASSERT_NE(refusal.find("Refusing a message on connection"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("sent by pid " + std::to_string(borrower->pid()) + ", not the admitted peer " +
                               std::to_string(victim.pid())),
                  std::string::npos)
            << refusal;
        EXPECT_EQ(receiver.readLine(), "ended");
        EXPECT_EQ(victim.readLine(), "ended");
        borrower->finish();
        victim.finish();
        receiver.finish();
        // Nothing the borrower wrote reached the exported object.
        while (const auto line = receiver.readLine()) EXPECT_EQ(line->find("borrowed"), std::string::npos) << *line;
    }
}

// A pair over a named service and a borrower that copied the victim end's socket and
// holds it, so the stream outlives the victim process.
struct BorrowedPair {
    std::unique_ptr<test::Program> server;
    std::unique_ptr<test::Program> client;
    std::unique_ptr<test::Program> borrower;
    test::Program* receiver = nullptr;
    test::Program* victim = nullptr;

    explicit BorrowedPair(bool serverReceives) {
        server = std::make_unique<test::Program>(std::vector<std::string>{TEST_PEER, "pair-server", kHelperGate});
        const auto ready = server->readLine().value_or("(ended)");
        EXPECT_EQ(ready.rfind("ready /", 0), 0u) << ready;
        client = std::make_unique<test::Program>(
            std::vector<std::string>{TEST_PEER, "pair-client", "service", kHelperGate});
        EXPECT_EQ(server->readLine(), "called hello");
        EXPECT_EQ(client->readLine(), "reply echo hello");
        receiver = serverReceives ? server.get() : client.get();
        victim = serverReceives ? client.get() : server.get();
        borrower = std::make_unique<test::Program>(std::vector<std::string>{
            TEST_PEER, "borrower", std::to_string(victim->pid()), std::to_string(receiver->pid()), "hold"});
    }
    // Kills the victim and waits until it has ended, leaving it unreaped: its pid stays
    // taken and names no other process.
    void killVictim() {
        ASSERT_EQ(::kill(victim->pid(), SIGKILL), 0);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(victim->pid()), &info, WEXITED | WNOWAIT), 0);
    }
    ~BorrowedPair() {
        borrower->finish();
        victim->kill();
        receiver->finish();
    }
};

// The admitted peer is a process, not a socket: when it ends, its connection ends,
// although another process still holds a copy of its socket and the stream is open.
TEST(XpcRefusal, AConnectionEndsWithItsAdmittedProcess) {
    test::XpcScope scope;
    for (const bool serverReceives : {true, false}) {
        SCOPED_TRACE(serverReceives ? "the server's end" : "the client's end");
        BorrowedPair pair(serverReceives);
        const auto holding = pair.borrower->readLine().value_or("(ended)");
        if (holding.rfind("failed", 0) == 0) GTEST_SKIP() << "this machine does not let a user copy descriptors: " << holding;
        ASSERT_EQ(holding, "holding 1");
        pair.killVictim();
        EXPECT_EQ(pair.receiver->readLine(), "ended");
    }
}

// A message on a copied socket that names the admitted peer's pid, sent after that
// process ended, is not the peer's: when the pid is taken again, its new holder writes
// with that number. The borrower writes as that pid (root may name any living pid; the
// ended peer is kept unreaped, so its pid stays in use), which is what the receiving end
// sees after a reuse. Nothing it wrote reaches the exported object.
TEST(XpcRefusal, AMessageInTheNameOfAnEndedPeerIsRefused) {
    if (!root()) GTEST_SKIP() << "needs CAP_SYS_ADMIN to write as another pid";
    test::XpcScope scope;
    for (const bool serverReceives : {true, false}) {
        SCOPED_TRACE(serverReceives ? "the server's end" : "the client's end");
        BorrowedPair pair(serverReceives);
        ASSERT_EQ(pair.borrower->readLine(), "holding 1");
        pair.killVictim();
        pair.borrower->send("send-as " + std::to_string(pair.victim->pid()));
        const auto sent = pair.borrower->readLine().value_or("(ended)");
        // Nothing at all when the connection ended first and closed its end.
        EXPECT_TRUE(sent == "sent 1" || sent == "sent 0") << sent;
        std::vector<std::string> lines;
        while (const auto line = pair.receiver->readLine()) {
            lines.push_back(*line);
            if (*line == "ended" || line->find("borrowed") != std::string::npos) break;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "ended");
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("called borrowed"), std::string::npos) << line;
            // When the message was read before the end was seen, it was refused for it.
            if (line.find("Refusing a message") != std::string::npos) {
                EXPECT_NE(line.find("after the admitted peer with that pid had ended"), std::string::npos) << line;
            }
        }
    }
}

TEST(XpcRefusal, ClientsRefuseASquatterOnTheGatesName) {
    test::XpcScope scope;
    const auto squatter = test::copyOfTestPeer(scope.root() / "squatter");
    test::Program held({squatter.string(), "squatter", kHelperGate});
    ASSERT_EQ(held.readLine(), "ready");
    // The live holder keeps the name: the real gate cannot take it over.
    auto gate = XPCListener::initWithName(kHelperGate, XPCGate::create(std::string(kTeamRequirement)));
    EXPECT_FALSE(gate->resume());
    EXPECT_EQ(scope.log().count("another process holds the name"), 1u);

    EXPECT_FALSE(XPCGate::pingGate(kHelperGate, std::chrono::seconds(3)));
    EXPECT_EQ(scope.log().count("SecCodeCheckValidityWithErrors() failed for connection"), 1u);
    EXPECT_EQ(scope.log().count("Failed to validate connection"), 1u);

    // Once the squatter is gone, its leftover socket is taken over under the lock.
    held.kill();
    EXPECT_TRUE(fs::exists(scope.runtimeFolder() / (kHelperGate + ".sock")));
    EXPECT_TRUE(gate->resume());
    EXPECT_TRUE(XPCGate::pingGate(kHelperGate, std::chrono::seconds(3)));
}

TEST(XpcRefusal, ClientsRefuseAServerOfAnotherUser) {
    if (!root()) GTEST_SKIP() << "needs root to run a program as another user";
    test::XpcScope scope;
    const auto other = nobodysRuntime(scope);
    test::Program server({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TEST_PEER,
                          "squatter", kHelperGate},
                         {"XDG_RUNTIME_DIR=" + other.string()});
    ASSERT_EQ(server.readLine(), "ready");
    fs::create_directories(scope.runtimeFolder());
    fs::create_symlink(other / "tessiva" / (kHelperGate + ".sock"), scope.runtimeFolder() / (kHelperGate + ".sock"));
    EXPECT_FALSE(XPCGate::pingGate(kHelperGate, std::chrono::seconds(3)));
    EXPECT_EQ(scope.log().count("peer runs as uid 65534"), 1u);
}

}  // namespace
}  // namespace tessiva::xpc
