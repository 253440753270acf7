// The extension-host program fed what a misbehaving browser might send: it skips the
// message and goes on serving.
#include <gtest/gtest.h>

#include "extension/principal/tests/HostProcess.h"
#include "extension/principal/tests/PipelineRules.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;
using namespace testing;

// Puts the body's byte count in front as four raw bytes in the machine's own order. "[]" becomes
// six bytes: a count of 2, then the brackets.
std::string frame(const std::string& body) {
    const auto length = static_cast<uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
}

TEST(HostProgramHostileInput, DeeplyNestedMessagesAreSkippedAndTheHostGoesOn) {
    tessiva::testing::TempDir home{"host-program-deep"};
    convertIntoGroup(home.path(), {"example.org#$#.banner { display: none !important; }"});
    HostProcess host(hostProgram(), home.path());
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The same nesting arrives twice: inside an otherwise well-formed message, then as a whole
    // message that is an array and has no "type" at all.
    host.sendRaw(frame(R"({"type":"message","page":3,"name":"requestRules","userInfo":{"a":)" + deep + "}}"));
    host.sendRaw(frame(deep));
    host.send({{"type", "message"},
               {"page", 41},
               {"name", "requestRules"},
               {"userInfo", {{"requestId", "after"}, {"url", "https://www.example.org/"}, {"requestedAt", 1}}}});
    const json answer = host.next();
    // Stops here on null, since at() on a null value would throw.
    ASSERT_FALSE(answer.is_null()) << "the host ended";
    // Page 41 ties the answer to the third message; 3 would mean the first one was answered.
    EXPECT_EQ(answer.at("page"), 41);
    EXPECT_EQ(answer.at("userInfo").at("requestId"), "after");
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace tessiva::extension
