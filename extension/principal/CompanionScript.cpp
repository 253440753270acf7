/*
 * Reads the script on the first call of text() and gives every later caller the same result. A
 * failed read is logged once and is final: the optional stays empty and the file is not tried
 * again.
 */
#include "extension/principal/CompanionScript.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bundle/Bundle.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

std::filesystem::path CompanionScript::bundledPath() {
    return platform::Bundle::main().resourcePath() / "extension" / "brakvel-extra.js";
}

const std::optional<std::string>& CompanionScript::text() {
    std::call_once(loaded_, [this] {
        // With an error code the check reports failure without throwing; an exception would leave
        // the once flag unset and make the next call read again.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path_, error)) {
            LogError("Can't find script in bundle");
            return;
        }
        std::ifstream in(path_, std::ios::binary);
        if (!in.is_open()) {
            LogError("Can't read brakvelExtra script: " + std::string(std::strerror(errno)));
            return;
        }
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) {
            LogError("Can't read brakvelExtra script: read error");
            return;
        }
        text_ = content.str();
    });
    return text_;
}

}  // namespace tessiva::extension
