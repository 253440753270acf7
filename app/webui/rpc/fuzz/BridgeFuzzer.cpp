// Any page message: the bridge never crashes, answers at most once per message, and
// every request that reaches a stub decodes or is answered empty; what decodes survives
// a round trip unchanged.
#include <cstdlib>
#include <string>

#include <google/protobuf/descriptor.h>

#include "app/webui/rpc/UiRpcServices.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace {

using namespace tessiva::webui;

using testing::CountingWebView;
using testing::InlineMainQueue;

// Decodes each request as one message type of the schema, chosen by its first byte, and
// checks the round trip.
class RoundTripHandler final : public WKWebViewServiceHandler {
public:
    void handleRequest(std::string_view, std::string_view bytes, ReplyBytes reply) override {
        const auto* file = tessiva::ui::EmptyValue::descriptor()->file();
        const int pick = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % file->message_type_count();
        const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(file->message_type(pick));
        std::unique_ptr<Message> first(prototype->New()), second(prototype->New());
        std::string encoded, again;
        // Decoded text is UTF-8, so what decodes also encodes.
        if (!decodeInto(*first, bytes) &&
            (encodeInto(*first, encoded) || decodeInto(*second, encoded) || encodeInto(*second, again) ||
             !messagesEqual(*first, *second))) {
            std::abort();
        }
        reply(std::string(bytes.substr(0, 8)));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto webView = std::make_shared<CountingWebView>();
    static auto bridge = [] {
        auto made = WKWebViewBridge::make(webView, std::make_shared<InlineMainQueue>(),
                                          std::make_shared<tessiva::runtime::ManualClock>());
        made->registerService(std::make_shared<RoundTripHandler>(), "ThemeService");
        made->registerService(std::make_shared<RoundTripHandler>(), "Open");
        return made;
    }();
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = input.find('|');
    const std::string method = split == std::string::npos ? input : input.substr(0, split);
    const std::string rest = split == std::string::npos ? std::string() : input.substr(split + 1);
    ScriptValue bytes = (data[0] & 1) ? ScriptValue(ScriptValue::Binary{rest}) : ScriptValue(rest);
    ScriptValue id = (data[0] & 2) ? ScriptValue(static_cast<double>(data[0]) / 3.0) : ScriptValue(int64_t(data[0]));
    const auto before = webView->calls;
    bridge->didReceive(ScriptMessage("rpc", ScriptValue::Dictionary{{"id", id}, {"method", method}, {"bytes", bytes}},
                                     (data[0] & 4) == 0));
    if (webView->calls - before > 1) std::abort();
    return 0;
}
