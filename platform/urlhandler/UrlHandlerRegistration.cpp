/*
 * Makes the program the desktop's handler for its internal URL scheme. It writes a desktop entry
 * whose Exec line starts the given executable, then rewrites the user's mimeapps.list so that the
 * scheme's default is that entry. The XDG helpers at the end supply the user's base folders, with
 * fallbacks under the home folder.
 */
#include "platform/urlhandler/UrlHandlerRegistration.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/paths/AtomicFile.h"

namespace tessiva::platform {

namespace fs = std::filesystem;

namespace {

// A quoted Exec argument: inside double quotes '"', '`', '$' and '\' are escaped with
// a backslash; the string-value level then doubles every backslash, and '%' doubles.
std::string quotedExecArgument(const std::string& argument) {
    // The quoting level is finished first, because the second loop must also double the
    // backslashes added here. /opt/a$b gets one backslash before '$' in this loop and two in the
    // result; one literal backslash in the path ends up as four.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

// $HOME wins over the password database, and "/" is the last resort, so the result is never empty
// because of an unset variable.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_dir;
    return "/";
}

// A file that does not exist gives an empty string, which withDefaultHandler turns into a new
// list.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The list with the scheme's default set to the entry in [Default Applications].
std::string withDefaultHandler(const std::string& existing) {
    // The '=' is part of the prefix compared below, so a longer MIME type that merely starts with
    // this one is not matched.
    const std::string key = std::string(kInternalSchemeMimeType) + "=";
    const std::string line = key + std::string(kUrlHandlerDesktopFile);
    std::vector<std::string> lines;
    std::istringstream in(existing);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    bool inDefaults = false;
    bool placed = false;
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (!l.empty() && l.front() == '[') {
            // The defaults section ends here without the key, so the line goes in before the next
            // header.
            if (inDefaults && !placed) {
                out.push_back(line);
                placed = true;
            }
            inDefaults = l == "[Default Applications]";
        } else if (inDefaults && l.rfind(key, 0) == 0) {
            // The first existing line is replaced in place and further duplicates are dropped,
            // which leaves one default for the scheme.
            if (!placed) out.push_back(line);
            placed = true;
            continue;
        }
        out.push_back(l);
    }
    if (!placed) {
        // Still unplaced and outside the section means the list has no such section, so it is
        // added at the end, after a blank line if needed. If the section is the last one, only the
        // line is appended.
        if (!inDefaults) {
            if (!out.empty() && !out.back().empty()) out.push_back("");
            out.push_back("[Default Applications]");
        }
        out.push_back(line);
    }
    std::string text;
    for (const auto& l : out) text += l + "\n";
    return text;
}

}  // namespace

std::string urlHandlerDesktopEntry(const fs::path& executable) {
    return "[Desktop Entry]\nType=Application\nName=Tessiva\nNoDisplay=true\nExec=" +
           quotedExecArgument(executable.string()) + " %u\nMimeType=" + std::string(kInternalSchemeMimeType) + ";\n";
}

std::error_code registerUrlHandler(const fs::path& executable, const fs::path& dataHome, const fs::path& configHome) {
    std::error_code error;
    const fs::path applications = dataHome / "applications";
    fs::create_directories(applications, error);
    if (error) return error;
    // The entry is written before the list, so a failure here does not leave the list naming an
    // entry that was never installed.
    if ((error = writeFileAtomically(applications / kUrlHandlerDesktopFile, urlHandlerDesktopEntry(executable), 0644)))
        return error;
    fs::create_directories(configHome, error);
    if (error) return error;
    const fs::path list = configHome / "mimeapps.list";
    return writeFileAtomically(list, withDefaultHandler(readFile(list)), 0644);
}

fs::path xdgDataHome() {
    // A relative value is ignored like an unset one, since it would depend on the working folder.
    if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value == '/') return value;
    return homeFolder() / ".local" / "share";
}

fs::path xdgConfigHome() {
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/') return value;
    return homeFolder() / ".config";
}

}  // namespace tessiva::platform
