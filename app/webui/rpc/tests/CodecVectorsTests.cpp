/*
 * Runs the codec over a JSON file of named vectors, each with a message type, wire bytes in hex
 * and a mode that decides what is checked.
 */
#include <gtest/gtest.h>

#include "app/webui/rpc/tests/VectorSupport.h"

namespace tessiva::webui {
namespace {

using testing::bytesFromHex;
using testing::hexFromBytes;

const nlohmann::json& vectors() {
    // Read once on first use; the returned reference stays valid for later calls.
    static const nlohmann::json all =
        testing::readJsonFile(std::string(TESSIVA_SOURCE_DIR) + "/app/webui/rpc/tests/golden_vectors.json")["vectors"];
    return all;
}

std::string encoded(const Message& message) {
    std::string out;
    auto error = encodeInto(message, out);
    EXPECT_FALSE(error) << *error;
    return out;
}

TEST(CodecVectors, EveryVectorHoldsInBothDirections) {
    ASSERT_FALSE(vectors().empty());
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v["name"].get<std::string>());
        const std::string type = v["type"];
        const std::string mode = v["mode"];
        const std::string wire = bytesFromHex(v["hex"]);
        auto decoded = testing::newMessage(type);
        auto error = decodeInto(*decoded, wire);
        // Other modes need a successful decode. Roundtrip compares bytes, while the rest compare
        // with a message built from the JSON value.
        if (mode == "invalid") {
            EXPECT_TRUE(error);
            EXPECT_EQ(encoded(*decoded), "") << "a failed decode leaves the default";
            continue;
        }
        ASSERT_FALSE(error) << *error;
        if (mode == "roundtrip") {
            // Input that is valid but encoded differently on output names its own expected bytes.
            const std::string expected = v.contains("reencoded") ? bytesFromHex(v["reencoded"]) : wire;
            EXPECT_EQ(hexFromBytes(encoded(*decoded)), hexFromBytes(expected));
            continue;
        }
        auto expected = testing::messageFromJson(type, v["value"]);
        EXPECT_TRUE(messagesEqual(*decoded, *expected));
        // Encodes the message built from JSON, so this direction does not lean on the decoder.
        if (mode == "exact") {
            EXPECT_EQ(hexFromBytes(encoded(*expected)), hexFromBytes(wire));
        }
    }
}

}  // namespace
}  // namespace tessiva::webui
