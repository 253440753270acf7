/*
 * Moves JSON messages over descriptors as length-prefixed frames, and splits a message too long
 * for one frame into chunks. FrameReader::next() reads the length and then the body, both through
 * readFully(); FrameWriter sends the two as one buffer under a lock. framesOf() cuts the
 * serialized text into pieces numbered from 0, and ChunkJoiner appends them by chunk id, in
 * exactly that order. ChunkJoiner has no lock, so calls to one joiner must not overlap.
 */
#include "extension/browser/NativeMessaging.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tessiva::extension {

// Loops because read() may return fewer bytes than asked for. On false, `error` is still empty at
// end of input and `got` tells how far the read came; next() relies on both.
bool FrameReader::readFully(char* into, size_t count, size_t& got, std::string& error) {
    got = 0;
    while (got < count) {
        ssize_t n = ::read(fd_, into + got, count - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

ReadFrame FrameReader::next() {
    ReadFrame frame;
    uint32_t length = 0;
    size_t got = 0;
    if (!readFully(reinterpret_cast<char*>(&length), sizeof length, got, frame.error)) {
        if (!frame.error.empty()) {
            frame.status = ReadFrame::Status::readError;
        } else {
            // No byte at all is an end between two frames; 1 to 3 bytes of the length mean the
            // input broke off.
            frame.status = got == 0 ? ReadFrame::Status::endOfInput : ReadFrame::Status::truncated;
        }
        return frame;
    }
    frame.declaredLength = length;
    // Checked before the resize, so a declared length alone cannot make the host allocate up to 4
    // GiB. The body stays unread, so the reader no longer stands at the start of a frame.
    if (length > maxBytes_) {
        frame.status = ReadFrame::Status::tooLarge;
        return frame;
    }
    frame.body.resize(length);
    if (!readFully(frame.body.data(), length, got, frame.error)) {
        frame.status = frame.error.empty() ? ReadFrame::Status::truncated : ReadFrame::Status::readError;
        frame.body.clear();
        return frame;
    }
    frame.status = ReadFrame::Status::message;
    return frame;
}

bool FrameWriter::write(std::string_view body) {
    const auto length = static_cast<uint32_t>(body.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame.append(body);
    // Held until the whole frame is out: write() may take only part of it, and another thread's
    // bytes in between would break the framing.
    std::lock_guard guard(mutex_);
    size_t written = 0;
    while (written < frame.size()) {
        ssize_t n = ::write(fd_, frame.data() + written, frame.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Bytes one byte of text takes inside a JSON string.
size_t escapedSize(unsigned char c) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
    if (c < 0x20) return 6;
    return 1;
}

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::vector<std::string> framesOf(const nlohmann::json& message, uint64_t chunkId, size_t maxBytes) {
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() <= maxBytes) return {std::move(text)};

    // Room for the envelope around "data", with generous space for the numbers.
    constexpr size_t kEnvelope = 128;
    // Leaves a budget of at least 9 bytes, more than one character can take, so each round below
    // moves `start` forward.
    if (maxBytes <= kEnvelope + 8) throw std::invalid_argument("frame limit too small for chunks");
    const size_t budget = maxBytes - kEnvelope;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        size_t used = 0;
        // Counts the size after a second escaping, since the piece becomes a JSON string itself:
        // the 7 bytes {"a":1} take 9.
        while (end < text.size() && used + escapedSize(static_cast<unsigned char>(text[end])) <= budget) {
            used += escapedSize(static_cast<unsigned char>(text[end]));
            ++end;
        }
        // Never split a character.
        while (end < text.size() && end > start && isContinuationByte(static_cast<unsigned char>(text[end]))) --end;
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    std::vector<std::string> frames;
    frames.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        nlohmann::json chunk = {{"type", "chunk"},
                                {"chunkId", chunkId},
                                {"index", i},
                                {"count", pieces.size()},
                                {"data", std::move(pieces[i])}};
        // dump() throws on invalid UTF-8 by default, so a piece ending inside a character would
        // fail here.
        frames.push_back(chunk.dump());
    }
    return frames;
}

std::optional<nlohmann::json> ChunkJoiner::add(nlohmann::json message) {
    if (!message.is_object() || message.value("type", "") != "chunk") return message;
    const uint64_t id = message.at("chunkId").get<uint64_t>();
    const uint64_t index = message.at("index").get<uint64_t>();
    const uint64_t count = message.at("count").get<uint64_t>();
    Partial& partial = partial_[id];
    // The first chunk starts its id over and drops what an unfinished message left there. A later
    // chunk of an unknown id finds nextIndex 0 and is refused below.
    if (index == 0) partial = Partial{count, 0, {}};
    if (index != partial.nextIndex || count != partial.count) {
        partial_.erase(id);
        throw std::invalid_argument("chunk " + std::to_string(index) + " of message " + std::to_string(id) +
                                    " out of order");
    }
    partial.text += message.at("data").get<std::string>();
    if (++partial.nextIndex < partial.count) return std::nullopt;
    std::string text = std::move(partial.text);
    partial_.erase(id);
    auto joined = nlohmann::json::parse(text, nullptr, false);
    if (joined.is_discarded()) throw std::invalid_argument("joined message " + std::to_string(id) + " is no JSON");
    return joined;
}

}  // namespace tessiva::extension
