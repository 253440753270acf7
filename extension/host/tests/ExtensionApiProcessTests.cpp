#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths/DataPaths.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::extension {
namespace {

namespace fs = std::filesystem;
using xpc::test::Program;

// The next line that starts with `prefix`; the lines read on the way are kept in
// `others` (pushes come whenever they come).
std::string lineStarting(Program& program, const std::string& prefix, std::vector<std::string>& others) {
    for (;;) {
        auto line = program.readLine();
        if (!line) return "<ended>";
        if (line->rfind(prefix, 0) == 0) return *line;
        others.push_back(*line);
    }
}

// The login helper as gate host (from a bundle without a main program, so it starts
// none), the scripted main application and two extension processes, all real programs.
class ExtensionApiProcesses : public ::testing::Test {
protected:
    ExtensionApiProcesses() {
        fs::create_directories(scope_.root() / "bundle" / "bin");
        fs::create_directories(scope_.root() / "bundle" / "share" / "tessiva");
        xpc::test::copySignedProgram(GATE_HOST, helperPath());
        gate_ = std::make_unique<Program>(std::vector<std::string>{helperPath().string()});
        waitForLog("XPCGate resumed");
    }
    ~ExtensionApiProcesses() override {
        for (auto* program : {clientA_.get(), clientB_.get()}) {
            if (program) program->finish();
        }
        if (provider_) provider_->finish();
        gate_->terminate();
    }

    fs::path helperPath() const { return scope_.root() / "bundle" / "bin" / "tessiva-login-helper"; }
    // The shared log file, which the gate host and the main application both write.
    static std::string sharedLog() {
        std::ifstream in(platform::dataRoot() / "group/Library/Logs/com.brakvel.safari.Brakvel/Tessiva-group.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void waitForLog(const std::string& fragment) const {
        xpc::test::waitUntil([&] { return sharedLog().find(fragment) != std::string::npos; });
    }

    std::unique_ptr<Program> startProvider() {
        auto provider = std::make_unique<Program>(std::vector<std::string>{API_PROVIDER});
        provider->send("start");
        EXPECT_EQ(provider->readLine(), "ready");
        return provider;
    }
    std::unique_ptr<Program> startClient() {
        auto client = std::make_unique<Program>(std::vector<std::string>{API_CLIENT});
        EXPECT_EQ(client->readLine(), "ready");
        return client;
    }
    std::string call(Program& client, const std::string& operation, std::vector<std::string>& others) {
        client.send("call " + operation);
        return lineStarting(client, operation.substr(0, operation.find(' ')) + " ", others);
    }

    xpc::test::XpcScope scope_;
    std::unique_ptr<Program> gate_;
    std::unique_ptr<Program> provider_;
    std::unique_ptr<Program> clientA_;
    std::unique_ptr<Program> clientB_;
};

TEST_F(ExtensionApiProcesses, CallsPushesStopAndAProviderThatDiesMidRequest) {
    provider_ = startProvider();
    clientA_ = startClient();
    clientB_ = startClient();
    std::vector<std::string> pushesA, pushesB;

    // Calls and replies.
    EXPECT_EQ(call(*clientA_, "appState", pushesA).rfind("appState protection=1,", 0), 0u);
    EXPECT_EQ(call(*clientB_, "setProtectionStatus", pushesB).rfind("setProtectionStatus 1", 0), 0u);
    EXPECT_EQ(call(*clientA_, "appState", pushesA).rfind("appState protection=0,", 0), 0u);
    EXPECT_EQ(call(*clientB_, "addRuleOn https://example.org/ #%#//scriptlet('x')", pushesB), "addRuleOn - main 2");
    EXPECT_EQ(call(*clientA_, "addRuleOn https://example.org/ example.org##.ad", pushesA), "addRuleOn - none");
    EXPECT_EQ(call(*clientA_, "isOnboardingCompleted", pushesA), "isOnboardingCompleted YES none");

    // Switching debug logging on and off reaches both extension processes, each time.
    for (const char* level : {"1", "2", "1", "2"}) {
        provider_->send(std::string("loglevel ") + level);
        EXPECT_EQ(provider_->readLine(), "pushed");
        EXPECT_EQ(lineStarting(*clientA_, "push level ", pushesA), std::string("push level ") + level);
        EXPECT_EQ(lineStarting(*clientB_, "push level ", pushesB), std::string("push level ") + level);
    }

    // Stopped: both connections end and the gate forgets the API; the main program
    // still runs, so the calls end with the link time-out at once.
    provider_->send("stop");
    EXPECT_EQ(provider_->readLine(), "stopped");
    EXPECT_EQ(call(*clientA_, "isOnboardingCompleted", pushesA), "isOnboardingCompleted - linkTimeout");
    EXPECT_EQ(call(*clientB_, "appState", pushesB), "appState - linkTimeout");

    // Started again, then killed while a call waits for its answer: exactly one
    // link time-out, and nothing else for that call.
    provider_->send("start");
    EXPECT_EQ(provider_->readLine(), "ready");
    provider_->send("hold");
    EXPECT_EQ(provider_->readLine(), "holding");
    clientA_->send("call addRuleOn https://example.org/ example.org##.late");
    EXPECT_EQ(provider_->readLine(), "held");
    provider_->kill();
    EXPECT_EQ(lineStarting(*clientA_, "addRuleOn ", pushesA), "addRuleOn - linkTimeout");

    // A new main application: the next call works.
    provider_ = startProvider();
    EXPECT_EQ(call(*clientA_, "appState", pushesA).rfind("appState protection=1,", 0), 0u);
    EXPECT_EQ(call(*clientB_, "isOnboardingCompleted", pushesB), "isOnboardingCompleted YES none");

    // Only pushes came besides the answers asked for, and the news that the main
    // application could be reached again after it was gone.
    for (const auto* lines : {&pushesA, &pushesB}) {
        for (const auto& line : *lines) EXPECT_TRUE(line.rfind("push ", 0) == 0 || line == "link restored") << line;
    }
}

// The extension names the page whose element picker made the rule; the main application
// takes a rule only for that page's own site: never for another site, nor for a public
// suffix that every site under it shares, however the page's host is written. A call
// without its page (an older extension, or a borrowed connection) is refused.
TEST_F(ExtensionApiProcesses, PageRulesAreTakenOnlyForThePagesOwnSite) {
    provider_ = startProvider();
    clientA_ = startClient();
    std::vector<std::string> pushes;
    struct Case {
        std::string call;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"addRuleOn https://news.example.org/a example.org##.ad", "addRuleOn - none"},
        {"addRuleOn https://news.example.org/a news.example.org##.ad", "addRuleOn - none"},
        {"addRuleOn https://news.example.org/a bank.test##body", "addRuleOn - main 2"},
        {"addRuleOn https://news.example.org/a example.org,bank.test##.ad", "addRuleOn - main 2"},
        {"addRuleOn file:///tmp/page.html example.org##.ad", "addRuleOn - main 2"},
        {"addRuleOn https://a.test/ ||bank.test^", "addRuleOn - main 2"},
        {"addRuleOn https://a.test/ ||bank.test^$important,third-party", "addRuleOn - main 2"},
        {"addRuleOn https://a.test/ ||bank.test^$domain=bank.test", "addRuleOn - main 2"},
        {"addRuleOn https://shop.example.co.uk/ co.uk##body", "addRuleOn - main 2"},
        {"addRuleOn https://someone.github.io/ github.io##body", "addRuleOn - main 2"},
        {"addRuleOn https://someone.github.io/ someone.github.io##.ad", "addRuleOn - none"},
        {"addRuleOn https://a.test/ ||ads.example.net^$domain=a.test", "addRuleOn - none"},
        {"addRuleOn https://SOMEONE.GITHUB.IO/ github.io##body", "addRuleOn - main 2"},
        {"addRule bank.test##.ad", "addRule - main 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(*clientA_, c.call, pushes), c.answer) << c.call;
    waitForLog("Rule from the page refused (the element-hiding rule names a site other than the page's): "
                     "\"bank.test##body\"");
    waitForLog("Rule from the page refused (the page has no usable host): \"example.org##.ad\"");
    waitForLog("Rule from the page refused (the blocking rule is not limited to the page's site): \"||bank.test^\"");
    waitForLog("Rule from the page refused (the element-hiding rule names a public suffix, not the page's site): "
               "\"co.uk##body\"");
    waitForLog("Rule from the page refused (the element-hiding rule names a public suffix, not the page's site): "
               "\"github.io##body\"");
    waitForLog("Rule from the page refused (the call names no page): \"bank.test##.ad\"");
    const std::string log = sharedLog();
    EXPECT_EQ(log.find("refused (the element-hiding rule names a site other than the page's): \"example.org##"),
              std::string::npos);
}

}  // namespace
}  // namespace tessiva::extension
