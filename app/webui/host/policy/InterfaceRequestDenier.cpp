/*
 * Maps a refused interface request to a fixed log text and writes such texts as info lines; a
 * value that matches no case of the switch falls through to the general text, so refusalText() has
 * a result for it too.
 */
#include "app/webui/host/policy/InterfaceRequestDenier.h"

#include <string>

#include "shared/logger/Logger.h"

namespace tessiva::webui {

void LoggerInterfaceRequestDenialLog::recordRefusal(std::string_view text) { LogInfo(std::string(text)); }

std::string_view InterfaceRequestDenier::refusalText(Request request) {
    switch (request) {
        case Request::createWebView: return "Refused window.create";
        case Request::alert: return "Refused alert";
        case Request::confirm: return "Refused confirm";
        case Request::prompt: return "Refused prompt";
        case Request::fileChooser: return "Refused file picker (open panel)";
        case Request::mediaCapture: return "Refused media capture request";
    }
    return "Refused request";
}

}  // namespace tessiva::webui
