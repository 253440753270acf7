#include "app/core/logsetup/LastErrorLogHandler.h"

#include "shared/logger/handlers/FileLogHandler.h"

namespace tessiva::app {

LastErrorLogHandler::LastErrorLogHandler(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

void LastErrorLogHandler::log(LogLevel level, LogDate date, std::string_view text) {
    if (level != LogLevel::error) return;
    // A failing write that logs an error must not come back here.
    thread_local bool writing = false;
    if (writing) return;
    writing = true;
    std::string value = FileLogHandler::formatDate(date);
    value.append(" ").append(text);
    defaults_->set("lastError", platform::PreferenceValue(std::move(value)));
    writing = false;
}

}  // namespace tessiva::app
