/*
 * Turns compile records into text and back, and builds them from a worker's report. Both readers
 * split their input with readLines and test the fields by the same shape checks, but parse demands
 * the three lines that format writes, in that order, while fromWorkerReport takes its keys in any
 * order and skips those it does not know. A record made from a report still has an empty
 * compiledDigest, which the host fills in before it writes the record.
 */
#include "platform/contentblocker/CompileRecord.h"

#include <sstream>
#include <vector>

namespace tessiva::platform {
namespace {

bool isDigest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A separator could lead the name out of the store folder, and a space or newline would break the
// "compiled" line, where one space parts the name from its digest.
bool isFileName(const std::string& text) {
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\ \n") == std::string::npos;
}

bool isVersion(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
}

// What a compile reports; the compiled file's digest is taken by the host.
bool isWholeReport(const CompileRecord& r) {
    return isDigest(r.ruleFileDigest) && isVersion(r.webKitVersion) && isFileName(r.compiledFile);
}

// "key value" lines (a line without a space is a key with no value).
std::vector<std::pair<std::string, std::string>> readLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            lines.emplace_back(line, "");
        } else {
            lines.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
    }
    return lines;
}

}  // namespace

std::string CompileRecord::format() const {
    return "rule-file-sha256 " + ruleFileDigest + "\nwebkit " + webKitVersion + "\ncompiled " + compiledFile + " " +
           compiledDigest + "\n";
}

std::optional<CompileRecord> CompileRecord::parse(const std::string& text) {
    const auto lines = readLines(text);
    if (text.empty() || lines.size() != 3 || lines[0].first != "rule-file-sha256" || lines[1].first != "webkit" ||
        lines[2].first != "compiled" || text.back() != '\n') {
        return std::nullopt;
    }
    CompileRecord record{lines[0].second, lines[1].second, {}, {}};
    const auto space = lines[2].second.find(' ');
    if (space == std::string::npos) return std::nullopt;
    record.compiledFile = lines[2].second.substr(0, space);
    record.compiledDigest = lines[2].second.substr(space + 1);
    // Comparing with format's output keeps the text canonical: a record accepted here is written
    // back byte for byte.
    if (!isWholeReport(record) || !isDigest(record.compiledDigest) || record.format() != text) return std::nullopt;
    return record;
}

std::optional<CompileRecord> CompileRecord::fromWorkerReport(const std::string& report) {
    CompileRecord record;
    int files = 0;
    bool compiled = false;
    for (const auto& [key, value] : readLines(report)) {
        // When a key is repeated, its last value wins.
        if (key == "webkit") record.webKitVersion = value;
        if (key == "source") record.ruleFileDigest = value;
        if (key == "file") {
            record.compiledFile = value;
            ++files;
        }
        if (key == "compiled") compiled = true;
    }
    // A report needs its "compiled" line and exactly one "file" line, so a worker that ended early
    // or named two files gives no record.
    if (!compiled || files != 1 || !isWholeReport(record)) return std::nullopt;
    return record;
}

}  // namespace tessiva::platform
