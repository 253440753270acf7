#pragma once

#include <memory>
#include <string_view>

namespace tessiva::webui {

class InterfaceRequestDenialLogging {
public:
    virtual ~InterfaceRequestDenialLogging() = default;
    virtual void recordRefusal(std::string_view text) = 0;
};

// Writes each refusal as an info line of the application log.
class LoggerInterfaceRequestDenialLog final : public InterfaceRequestDenialLogging {
public:
    void recordRefusal(std::string_view text) override;
};

// What a page may ask of its web view's interface and never gets: new windows, script
// panels, file choosers and camera or microphone access. Each refusal is recorded; the
// web view adapter gives WebKit the refusing answer.
class InterfaceRequestDenier {
public:
    enum class Request { createWebView, alert, confirm, prompt, fileChooser, mediaCapture };

    explicit InterfaceRequestDenier(std::shared_ptr<InterfaceRequestDenialLogging> logger =
                                        std::make_shared<LoggerInterfaceRequestDenialLog>())
        : logger_(std::move(logger)) {}

    void refuse(Request request) { logger_->recordRefusal(refusalText(request)); }
    static std::string_view refusalText(Request request);

private:
    std::shared_ptr<InterfaceRequestDenialLogging> logger_;
};

}  // namespace tessiva::webui
