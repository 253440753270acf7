/*
 * Loads JSON test data and turns it into what a codec check needs: raw bytes from hex text, and
 * protobuf messages built from a type name known only at run time. messageFromJson gets its empty
 * message from newMessage and fills it through protobuf's own JSON parser, so the expected value
 * does not depend on the codec under test. Failures surface as exceptions.
 */
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "app/webui/rpc/MessageCodec.h"
#include "app/webui/rpc/UiRpcServices.h"

// The golden vectors of the schema, shared with the page codec's tests.
namespace tessiva::webui::testing {

inline nlohmann::json readJsonFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return nlohmann::json::parse(in);
}

inline std::string bytesFromHex(std::string hex) {
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    // Spaces are already gone, so "0a ff" is read as "0aff" and gives the two bytes 0x0A and 0xFF.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string hexFromBytes(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would shift to a negative index into the digits.
    // 0xA5 gives indexes 10 and 5, so "a5".
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A new, empty message of the schema type with that bare name.
inline std::unique_ptr<Message> newMessage(const std::string& type) {
    // Any generated type keeps the schema's file linked in.
    (void)ui::EmptyValue::descriptor();
    // The lookup needs the full name, package included, and gives null for an unknown type.
    const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("tessiva.ui." + type);
    if (!descriptor) throw std::runtime_error("no schema type " + type);
    // The factory keeps the prototype; New() makes a separate message that the caller owns.
    return std::unique_ptr<Message>(google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

inline std::unique_ptr<Message> messageFromJson(const std::string& type, const nlohmann::json& value) {
    auto message = newMessage(type);
    // The parser takes text, hence the dump. With its default options a field the schema lacks is
    // an error, so a misspelt vector throws instead of losing a value.
    auto status = google::protobuf::util::JsonStringToMessage(value.dump(), message.get());
    if (!status.ok()) throw std::runtime_error("bad vector value for " + type + ": " + status.ToString());
    return message;
}

}  // namespace tessiva::webui::testing
