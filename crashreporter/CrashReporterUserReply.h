#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace tessiva::crashreporter {

// The user's decision about one crash report. The window never sets both flags; both
// false means the report was ignored or no window could be shown.
struct CrashReporterUserReply {
    std::string email;
    std::string notes;
    bool reset = false;
    bool send = false;

    bool operator==(const CrashReporterUserReply&) const = default;
};

// What went wrong in encoding or decoding, for the log.
struct ReplyError {
    std::string description;
};

// The compact JSON object, members in the order email, notes, reset, send, with the
// escaping the parent's decoder expects: '"', '\\' and '/' behind a backslash, control
// characters escaped, everything else as its UTF-8 bytes. Fails on text that is not
// UTF-8, which no window produces.
std::variant<std::string, ReplyError> encodeReply(const CrashReporterUserReply& reply);

// Strict decoding: all four members, of their own types; other members are ignored.
std::variant<CrashReporterUserReply, ReplyError> decodeReply(std::string_view json);

}  // namespace tessiva::crashreporter
