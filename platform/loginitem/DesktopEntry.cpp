/*
 * Parses the main group of a desktop entry into raw key and value text, and converts a program
 * path to and from an Exec value. Values stay escaped after parsing, so the raw Exec text goes to
 * execProgram, which undoes the string escapes first and the quoting second. quoteExecArgument
 * applies the same two layers in the opposite order.
 */
#include "platform/loginitem/DesktopEntry.h"

namespace tessiva::platform {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes every string value may carry: \s \n \t \r \\.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            // An unknown escape keeps its backslash, so "\x" stays "\x" and no text is lost.
            default:
                out.push_back('\\');
                out.push_back(value[i]);
        }
    }
    return out;
}

std::string escapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readDesktopEntryGroup(std::istream& in) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    bool seen = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            seen = seen || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // emplace keeps the first value when a key is repeated, also across repeated groups.
        keys.emplace(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
    }
    if (!seen) return std::nullopt;
    return keys;
}

std::string quoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // Two layers add up: '$' becomes "\$" here and "\\$" after escapeValue; a single backslash
        // ends up as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return escapeValue(quoted);
}

std::string execProgram(const std::string& execValue) {
    const std::string value = unescapeValue(execValue);
    std::string program;
    size_t i = 0;
    if (!value.empty() && value[0] == '"') {
        for (i = 1; i < value.size() && value[i] != '"'; ++i) {
            // Steps over the backslash so that an escaped quote is taken as text and does not end
            // the loop.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            program.push_back(value[i]);
        }
        if (i >= value.size()) return "";
    } else {
        program = value.substr(0, value.find_first_of(" \t"));
    }
    // A doubled '%' stands for one.
    std::string out;
    // "100%%" gives "100%"; a '%' followed by anything else is copied unchanged.
    for (size_t j = 0; j < program.size(); ++j) {
        out.push_back(program[j]);
        if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
    }
    return out;
}

}  // namespace tessiva::platform
