#pragma once

#include <memory>

#include "platform/preferences/UserDefaults.h"
#include "shared/logger/LogHandler.h"

namespace tessiva::app {

// Keeps the latest error record under "lastError" in the standard user defaults: the
// record's time as the log file writes it, one space, the record text. The logger has
// stripped secrets before any handler runs, so none reaches the defaults.
class LastErrorLogHandler final : public LogHandlerProtocol {
public:
    explicit LastErrorLogHandler(std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    void log(LogLevel level, LogDate date, std::string_view text) override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace tessiva::app
