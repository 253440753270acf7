#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessiva::extension {

// The browser's native-messaging convention: each message is a 32-bit length in the
// machine's byte order followed by that many bytes of UTF-8 JSON.

// A message to the browser is at most this long; longer ones travel as chunks.
inline constexpr size_t kMaxOutgoingFrameBytes = 1024 * 1024;
// A longer message from the browser is taken for broken framing.
inline constexpr size_t kMaxIncomingFrameBytes = 64 * 1024 * 1024;

struct ReadFrame {
    enum class Status { message, endOfInput, tooLarge, truncated, readError };
    Status status = Status::endOfInput;
    std::string body;
    // The length the frame declared (tooLarge, truncated).
    uint64_t declaredLength = 0;
    std::string error;
};

// Reads frames from a descriptor, blocking.
class FrameReader {
public:
    explicit FrameReader(int fd, size_t maxBytes = kMaxIncomingFrameBytes) : fd_(fd), maxBytes_(maxBytes) {}
    ReadFrame next();

private:
    // False at end of input or error (`error` set for an error).
    bool readFully(char* into, size_t count, size_t& got, std::string& error);

    int fd_;
    size_t maxBytes_;
};

// Writes whole frames; safe from several threads.
class FrameWriter {
public:
    explicit FrameWriter(int fd) : fd_(fd) {}
    // False when the descriptor no longer takes data.
    bool write(std::string_view body);

private:
    int fd_;
    std::mutex mutex_;
};

// The frames of one message: the message itself when it fits, otherwise ordered
// {"type":"chunk","chunkId","index","count","data"} messages, each within `maxBytes`,
// whose "data" texts joined give the message's JSON text.
std::vector<std::string> framesOf(const nlohmann::json& message, uint64_t chunkId,
                                  size_t maxBytes = kMaxOutgoingFrameBytes);

// The browser side's joining of chunked messages.
class ChunkJoiner {
public:
    // The whole message once complete; a message that is no chunk comes back at once.
    // Throws std::invalid_argument for a chunk out of order or a joined text that is no JSON.
    std::optional<nlohmann::json> add(nlohmann::json message);

private:
    struct Partial {
        uint64_t count = 0;
        uint64_t nextIndex = 0;
        std::string text;
    };
    std::map<uint64_t, Partial> partial_;
};

}  // namespace tessiva::extension
