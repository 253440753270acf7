/*
 * Takes page views and events from the pages, shortens their texts and passes them to the sender,
 * and reports the active A/B options. Each public method hands its work to the executor and the
 * reply comes from that task; an event without a known kind is answered at once. The tasks hold a
 * bare pointer to the service, so it must outlive them.
 */
#include "app/services/consent/TelemetryServiceImpl.h"

#include <algorithm>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace tessiva::app::services {

// Walks the grapheme boundaries ICU finds and cuts at the last one within the limit. With limit 2,
// three "e" plus combining accent pairs (9 bytes) have boundaries at 3, 6 and 9, and the first 6
// bytes are kept. If ICU reports a failure the result is empty.
std::string cutToCharacters(const std::string& utf8, std::size_t limit) {
    if (utf8.size() <= limit) return utf8;  // a character takes at least one byte
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    // ICU calls do nothing once status holds a failure, so the results need no separate checks.
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(breaks, text, &status);
    std::string out;
    if (U_SUCCESS(status)) {
        // For a UText over UTF-8 the boundaries are byte offsets, which is why `end` can go
        // straight into substr.
        int32_t end = ubrk_first(breaks);
        for (std::size_t i = 0; i < limit; ++i) {
            const int32_t next = ubrk_next(breaks);
            if (next == UBRK_DONE) break;
            end = next;
        }
        out = utf8.substr(0, static_cast<std::size_t>(end));
    }
    // Both close calls accept null, so this also holds when an open failed.
    ubrk_close(breaks);
    utext_close(text);
    return out;
}

namespace {

// Keeps "not sent" apart from "sent empty": an absent field stays nullopt, a present empty one
// stays an empty text.
std::optional<std::string> cutOptional(bool present, const std::string& value) {
    if (!present) return std::nullopt;
    return cutToCharacters(value, kTelemetryTextCharacters);
}

ui::ABTestOption optionMessage(ABTestOption option) {
    switch (option) {
        case ABTestOption::optA: return ui::ABTestOption_option_a;
        case ABTestOption::optB: return ui::ABTestOption_option_b;
        case ABTestOption::notInTest: return ui::ABTestOption_unknown;
    }
    return ui::ABTestOption_unknown;
}

}  // namespace

TelemetryServiceImpl::TelemetryServiceImpl(std::shared_ptr<ABTestsStorage> abTestsStorage,
                                           std::shared_ptr<TelemetrySender> sender, runtime::Executor executor)
    : abTestsStorage_(std::move(abTestsStorage)), sender_(std::move(sender)), executor_(std::move(executor)) {}

void TelemetryServiceImpl::recordEvent(const ui::TelemetryEvent& request, ReplyCallback<ui::EmptyValue> reply) {
    telemetry::Event event;
    switch (request.kind_case()) {
        case ui::TelemetryEvent::kPageView: {
            const auto& view = request.page_view();
            // Texts are cut into a new event here, so the task does not depend on the request once
            // this method has returned.
            event = telemetry::Pageview{cutToCharacters(view.name(), kTelemetryTextCharacters),
                                        cutOptional(view.has_ref_name(), view.ref_name())};
            break;
        }
        case ui::TelemetryEvent::kCustomEvent: {
            const auto& custom = request.custom_event();
            // The ref name has no presence check here, unlike in a page view: when absent it goes
            // out as an empty text.
            event = telemetry::CustomEvent{cutToCharacters(custom.name(), kTelemetryTextCharacters),
                                           cutToCharacters(custom.ref_name(), kTelemetryTextCharacters),
                                           cutOptional(custom.has_action_name(), custom.action_name()),
                                           cutOptional(custom.has_label_name(), custom.label_name())};
            break;
        }
        default:
            reply(ui::EmptyValue{});
            LogWarn("Invalid telemetry event");
            return;
    }
    replyFromTask<ui::EmptyValue>(executor_, "recordEvent(_:_:)", std::move(reply),
                                  [this, event = std::move(event)] { return send(event); });
}

void TelemetryServiceImpl::getActiveABTests(const ui::EmptyValue&, ReplyCallback<ui::ActiveABTests> reply) {
    replyFromTask<ui::ActiveABTests>(executor_, "getActiveABTests(_:_:)", std::move(reply),
                                     [this] { return activeTests(); });
}

// A throw from the sender is not caught here; answerWith logs it and still replies.
runtime::Task<ui::EmptyValue> TelemetryServiceImpl::send(telemetry::Event event) {
    runtime::Task<void> work = sender_->sendEvent(std::move(event));
    co_await std::move(work);
    co_return ui::EmptyValue{};
}

runtime::Task<ui::ActiveABTests> TelemetryServiceImpl::activeTests() {
    ABTestAssignments tests = co_await abTestsStorage_->allTests();
    const ABTestAssignments overrides = co_await abTestsStorage_->loadDevConfigOverrides();
    // An override replaces the option of the experiment with the same name in place, or is
    // appended when there is none. Stored {exp1: A} with overrides {exp1: B, exp2: A} gives {exp1:
    // B, exp2: A}.
    for (const auto& [experiment, option] : overrides) {
        auto found = std::find_if(tests.begin(), tests.end(), [&](const auto& t) { return t.first == experiment; });
        if (found != tests.end()) {
            found->second = option;
        } else {
            tests.emplace_back(experiment, option);
        }
    }
    ui::ActiveABTests reply;
    for (const auto& [experiment, option] : tests) {
        auto* test = reply.add_active_tests();
        test->set_name(ui::ActiveABTest_unknown);  // the schema knows no experiment by name
        test->set_option(optionMessage(option));
    }
    co_return reply;
}

}  // namespace tessiva::app::services
