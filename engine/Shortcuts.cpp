#include <cctype>
#include <cstring>

#include "engine/FilterRule.h"
#include "engine/Utf8.h"

namespace tessiva::engine {

namespace {

constexpr std::size_t kMinShortcut = 3;

void closeRun(std::string& run, std::vector<std::string>& out) {
    if (run.size() >= kMinShortcut) out.push_back(run);
    run.clear();
}

bool isSpecial(char c) { return std::strchr("$*+.?^", c) != nullptr && c != '\0'; }

bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::vector<std::string> FilterRule::extractShortcuts(std::string_view urlPattern) {
    std::vector<std::string> out;
    std::string run;
    for (char c : urlPattern) {
        if (c == '*' || c == '^' || c == '|') {
            closeRun(run, out);
        } else {
            run.push_back(c);
        }
    }
    closeRun(run, out);
    return out;
}

// Every shortcut must occur in every text the expression matches: a byte made optional
// by the quantifier after it is dropped, an escaped letter or digit (a class, an anchor,
// a code) ends the run together with the letters and digits that follow it, and the
// contents of groups and classes are never used.
std::vector<std::string> FilterRule::extractRegexShortcuts(std::string_view regex) {
    std::vector<std::string> out;
    std::string run;
    std::string stack;
    bool escaped = false;
    bool skippingEscapeTail = false;

    for (std::size_t i = 0; i < regex.size(); ++i) {
        char c = regex[i];
        if (skippingEscapeTail) {
            if (isAsciiAlnum(c)) continue;
            skippingEscapeTail = false;
        }
        if (escaped) {
            escaped = false;
            if (!stack.empty()) continue;
            if (isAsciiAlnum(c)) {
                closeRun(run, out);
                skippingEscapeTail = true;
            } else if (isSpecial(c) || c == '|') {
                closeRun(run, out);
            } else {
                run.push_back(c);
            }
            continue;
        }
        if (c == '(' && i + 1 < regex.size() && regex[i + 1] == '?') return {};
        if (c == '\\') {
            escaped = true;
            continue;
        }
        if (stack.empty() && c == '|') return {};
        if (c == '(' || c == '[' || c == '{') {
            if (stack.empty() && c == '{') utf8::dropLastCodePoint(run);
            closeRun(run, out);
            stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
            if (c == '[') {
                // A "]" first in a class (after an optional "^") is a member, not the end.
                if (i + 1 < regex.size() && regex[i + 1] == '^') ++i;
                if (i + 1 < regex.size() && regex[i + 1] == ']') ++i;
            }
            continue;
        }
        if (!stack.empty()) {
            if (c == stack.back()) stack.pop_back();
            continue;
        }
        if (c == '?' || c == '*') {
            utf8::dropLastCodePoint(run);
            closeRun(run, out);
        } else if (isSpecial(c)) {
            closeRun(run, out);
        } else {
            run.push_back(c);
        }
    }
    closeRun(run, out);
    return out;
}

}  // namespace tessiva::engine
