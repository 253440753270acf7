/*
 * Turns script text into queues of alert answers, panel paths and page calls, and hands out the
 * alert answers one at a time. Each line is split into words and its form chosen by the first; a
 * line that fits no form throws, so a bad script gives no partial result. Entries keep the order
 * of the text.
 */
#include "app/delegate/headless/HeadlessScript.h"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tessiva::app {

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Accepts a whole decimal integer only: "12" gives 12, while "12x" stops short of the end and,
// like a value too large for int, gives nullopt.
std::optional<int> number(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads two digits per byte, so "0a1f" becomes the bytes 10 and 31. The end check refuses a pair
// such as "1g", where only the first digit parses.
std::optional<std::string> bytesFromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(value));
    }
    return out;
}

}  // namespace

HeadlessScript HeadlessScript::parse(std::string_view text) {
    HeadlessScript script;
    std::istringstream in{std::string(text)};
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const auto w = words(line);
        if (w.empty() || w[0].starts_with('#')) continue;
        const auto bad = [&] {
            return std::invalid_argument("headless script line " + std::to_string(lineNumber) + ": " + line);
        };
        if (w[0] == "alert") {
            if (w.size() < 3 || w.size() > 4) throw bad();
            const auto response = number(w[2]);
            if (!response || (*response != kAlertFirstButtonReturn && *response != kAlertSecondButtonReturn))
                throw bad();
            if (w.size() == 4 && w[3] != "suppress") throw bad();
            script.alerts.push_back({w[1], AppAlertAnswer{*response, w.size() == 4}});
        } else if (w[0] == "complete" && w.size() == 2 && w[1] == "onboarding") {
            script.completeOnboarding = true;
        } else if (w[0] == "panel" && w.size() >= 2) {
            // A path may hold spaces: everything after the keyword.
            const auto at = line.find("panel") + 5;
            const auto start = line.find_first_not_of(" \t", at);
            // Trimming "\r" as well keeps a CRLF line ending out of the path.
            const auto end = line.find_last_not_of(" \t\r");
            script.panelPaths.push_back(line.substr(start, end - start + 1));
        } else if (w[0] == "pause" && w.size() == 1) {
            // An empty service marks the pause; a call can't produce one, since a leading dot is
            // refused below.
            script.calls.push_back({});
        } else if (w[0] == "call" && (w.size() == 2 || w.size() == 3)) {
            // The first dot splits the name, so "A.b.c" is service "A" with method "b.c".
            const auto dot = w[1].find('.');
            if (dot == 0 || dot == std::string::npos || dot + 1 == w[1].size()) throw bad();
            const auto request = w.size() == 3 ? bytesFromHex(w[2]) : std::optional<std::string>("");
            if (!request) throw bad();
            script.calls.push_back({w[1].substr(0, dot), w[1].substr(dot + 1), *request});
        } else {
            throw bad();
        }
    }
    return script;
}

HeadlessScript HeadlessScript::defaultScript() { return parse("complete onboarding\n"); }

// Takes the earliest entry with this key, so repeated entries answer repeated alerts in script
// order. The answer is copied before the erase, which destroys the entry and invalidates the
// iterator.
std::optional<AppAlertAnswer> HeadlessScript::takeAnswer(const std::string& messageKey) {
    for (auto it = alerts.begin(); it != alerts.end(); ++it) {
        if (it->messageKey != messageKey) continue;
        const AppAlertAnswer answer = it->answer;
        alerts.erase(it);
        return answer;
    }
    return std::nullopt;
}

}  // namespace tessiva::app
