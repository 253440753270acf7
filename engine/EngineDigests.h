#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::engine {

// "digests" beside the engine files: the SHA-256 of "rules.txt", "rules.bin" and
// "engine.bin" of the same build, one line each ("rules.txt <hex>"). A flipped byte in
// any of them is found by comparing; the other files' formats stay as they are.
struct EngineDigests {
    std::string rulesText;
    std::string ruleStorage;
    std::string engineIndex;

    std::string format() const;
    static std::optional<EngineDigests> parse(std::string_view text);

    static std::string sha256Hex(std::string_view bytes);
    // The same digest over bytes that arrive in pieces.
    class Sha256 {
    public:
        Sha256();
        ~Sha256();
        Sha256(const Sha256&) = delete;
        Sha256& operator=(const Sha256&) = delete;
        void update(const void* data, std::size_t size);
        std::string hex();

    private:
        void* context_;
    };
    // Nothing when the file cannot be read.
    static std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path);
};

}  // namespace tessiva::engine
