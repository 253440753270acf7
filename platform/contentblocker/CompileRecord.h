#pragma once

#include <optional>
#include <string>

namespace tessiva::platform {

// What the host keeps beside each compiled filter: the digest of the rule-file bytes it
// was compiled from, the WebKit version that compiled it, and the compiled file with its
// own digest. Text of three lines; anything else is a damaged record, never trusted.
struct CompileRecord {
    std::string ruleFileDigest;  // SHA-256, lowercase hexadecimal
    std::string webKitVersion;
    std::string compiledFile;  // a file name in the store
    std::string compiledDigest;

    std::string format() const;
    static std::optional<CompileRecord> parse(const std::string& text);

    // The record a worker's report of a successful compile describes; nothing when
    // the report is not one.
    static std::optional<CompileRecord> fromWorkerReport(const std::string& report);

    bool operator==(const CompileRecord&) const = default;
};

}  // namespace tessiva::platform
