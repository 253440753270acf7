/*
 * Finds the command line that opens a URL with the desktop's default application, without running
 * it. The lookup goes from a MIME type to a desktop-file id in mimeapps.list, from the id to a
 * desktop entry in the data folders, and from its Exec value to words, field codes and a program
 * path. Folder order is precedence throughout: the first usable match wins. Every step that finds
 * nothing ends the lookup with an empty result, so callers get a complete command or none.
 */
#include "platform/urlhandler/UrlHandlerLookup.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/urlhandler/UrlHandlerRegistration.h"

namespace tessiva::platform {

namespace fs = std::filesystem;

namespace {

// `home` goes first so that the user's own files win over the system's. Entries that are not
// absolute are skipped: "/a::b:/c" adds only /a and /c.
std::vector<fs::path> searchPath(const fs::path& home, const char* variable, const char* fallback) {
    std::vector<fs::path> folders{home};
    const char* value = std::getenv(variable);
    // A variable set to the empty string counts as unset and gets the fallback.
    std::string list = value && *value ? value : fallback;
    std::istringstream in(list);
    for (std::string entry; std::getline(in, entry, ':');) {
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    }
    return folders;
}

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of `key` in `section` of a key file; nothing when absent.
std::optional<std::string> keyFileValue(const fs::path& file, std::string_view section, std::string_view key) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        // Trimming comes before the tests below, so indented lines and CRLF line ends are read
        // like plain ones.
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Each header sets the flag afresh, so a key of the same name in another section is
            // not taken.
            inSection = line == "[" + std::string(section) + "]";
            continue;
        }
        if (!inSection) continue;
        // Only the first '=' separates, so a value may contain more: "Exec=app --x=1" gives "app
        // --x=1".
        const auto equals = line.find('=');
        if (equals == std::string::npos || trim(line.substr(0, equals)) != key) continue;
        return trim(line.substr(equals + 1));
    }
    return std::nullopt;
}

// The first desktop entry named for `mimeType` as default, by the folders' order.
std::optional<std::string> defaultDesktopFile(std::string_view mimeType, const DesktopFolders& folders) {
    for (const auto& folder : folders.config) {
        auto value = keyFileValue(folder / "mimeapps.list", "Default Applications", mimeType);
        if (!value) continue;
        // The value is a list: "a.desktop;b.desktop;" gives "a.desktop". When no id in it is
        // acceptable, the search goes on with the next folder.
        std::istringstream ids(*value);
        for (std::string id; std::getline(ids, id, ';');) {
            id = trim(id);
            // A desktop-file id is a plain file name; anything else could leave the folders.
            if (!id.empty() && id.find('/') == std::string::npos && id != "." && id != "..") return id;
        }
    }
    return std::nullopt;
}

// A program named without a folder is looked up on $PATH, as the desktop does.
std::optional<std::string> programPath(const std::string& program) {
    // A name with a slash is already a path and is returned unchecked.
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty and relative entries would depend on the working folder, so they are skipped.
        if (folder.empty() || folder.front() != '/') continue;
        const fs::path candidate = fs::path(folder) / program;
        // access() also grants X_OK on folders that can be searched, hence the second test.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate.string();
    }
    return std::nullopt;
}

bool isFieldCodeForUrl(char code) { return code == 'u' || code == 'U' || code == 'f' || code == 'F'; }

}  // namespace

DesktopFolders DesktopFolders::current() {
    return {searchPath(xdgConfigHome(), "XDG_CONFIG_DIRS", "/etc/xdg"),
            searchPath(xdgDataHome(), "XDG_DATA_DIRS", "/usr/local/share:/usr/share")};
}

// Undoes two layers of escaping in two passes, whose order matters. For the value "/opt/a\\$b" in
// quotes, the first pass turns the two backslashes into one, and the second reads that one as the
// escape of '$', giving /opt/a$b.
std::optional<std::vector<std::string>> splitExecLine(std::string_view exec) {
    // The string-value escapes first, then the Exec quoting.
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\') {
            value += exec[i];
            continue;
        }
        // A backslash with nothing after it makes the whole value malformed.
        if (++i == exec.size()) return std::nullopt;
        switch (exec[i]) {
            case 's': value += ' '; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            // An unknown escape keeps its backslash, so that the quoting pass below still sees it.
            default: value += '\\'; value += exec[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    // Kept apart from `word` being empty, so that "" in quotes still yields an empty argument.
    bool inWord = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') {
            inWord = true;
            // Stops on the closing quote, which the outer loop then steps over. The word stays
            // open, so a"b c"d becomes the single word "ab cd".
            for (++i;; ++i) {
                if (i == value.size()) return std::nullopt;  // unterminated quote
                if (value[i] == '"') break;
                if (value[i] == '\\') {
                    if (++i == value.size()) return std::nullopt;
                }
                word += value[i];
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    return words;
}

std::optional<std::vector<std::string>> urlHandlerCommand(std::string_view mimeType, const std::string& url,
                                                          const DesktopFolders& folders) {
    const auto id = defaultDesktopFile(mimeType, folders);
    if (!id) return std::nullopt;
    for (const auto& folder : folders.data) {
        const fs::path entry = folder / "applications" / *id;
        // The first folder that has the entry decides: if its Exec is absent or malformed, later
        // folders are not tried.
        if (!fs::is_regular_file(entry)) continue;
        const auto exec = keyFileValue(entry, "Desktop Entry", "Exec");
        if (!exec) return std::nullopt;
        const auto words = splitExecLine(*exec);
        if (!words) return std::nullopt;
        std::vector<std::string> command;
        bool urlPlaced = false;
        for (const auto& word : *words) {
            // A field code alone is replaced by the URL as one argument; other codes go.
            if (word.size() == 2 && word[0] == '%' && word[1] != '%') {
                // Only the first URL code is filled in; a second one is dropped, so the URL is not
                // passed twice.
                if (isFieldCodeForUrl(word[1]) && !urlPlaced) {
                    command.push_back(url);
                    urlPlaced = true;
                }
                continue;
            }
            std::string expanded;
            for (size_t i = 0; i < word.size(); ++i) {
                // "50%%" becomes "50%", while a lone '%' at the end of a word is kept as it is.
                if (word[i] == '%' && i + 1 < word.size()) {
                    if (word[++i] == '%') expanded += '%';
                    continue;  // a code inside a word expands to nothing
                }
                expanded += word[i];
            }
            command.push_back(std::move(expanded));
        }
        // An Exec value of field codes that expand to nothing, or one starting with an empty
        // quoted word, names no program.
        if (command.empty() || command.front().empty()) return std::nullopt;
        auto program = programPath(command.front());
        if (!program) return std::nullopt;
        command.front() = std::move(*program);
        if (!urlPlaced) command.push_back(url);
        return command;
    }
    return std::nullopt;
}

}  // namespace tessiva::platform
