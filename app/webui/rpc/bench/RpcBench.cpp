// Receive to resolve through the bridge and a stub, and the encoding of the two large
// replies the pages ask for.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>

#include "app/webui/rpc/Base64.h"
#include "app/webui/rpc/MessageCodec.h"
#include "app/webui/rpc/UiRpcServices.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace {

using namespace tessiva::webui;
namespace ui = tessiva::ui;

using testing::CountingWebView;
using testing::InlineMainQueue;

// Echoes the rules it is given.
class EchoUserRules final : public ui::UserRulesService {
public:
    void getUserRules(const ui::EmptyValue&, ReplyCallback<ui::UserRules> reply) override { reply(ui::UserRules()); }
    void addUserRule(const ui::StringValue&, ReplyCallback<ui::OptionalError> reply) override { reply(ui::OptionalError()); }
    void updateUserRules(const ui::UserRules& request, ReplyCallback<ui::OptionalError> reply) override {
        ui::OptionalError done;
        // The reply carries at most the first eight bytes of the first rule, so its size does not
        // grow with the request. The size check matters because rules(0) must not be read on an
        // empty list.
        done.set_message(request.rules_size() > 0 ? request.rules(0).rule().substr(0, 8) : "");
        reply(done);
    }
    void exportUserRules(const ui::Path&, ReplyCallback<ui::OptionalError> reply) override { reply(ui::OptionalError()); }
    void importUserRules(const ui::Path&, ReplyCallback<ui::UserRules> reply) override { reply(ui::UserRules()); }
    void resetUserRules(const ui::EmptyValue&, ReplyCallback<ui::UserRules> reply) override { reply(ui::UserRules()); }
};

// A UserRules request of about `size` bytes.
std::string userRulesOfSize(size_t size) {
    ui::UserRules rules;
    rules.set_enabled(true);
    // The rule is 6 + 58 + 9 = 73 bytes long. Its record stays under 128 bytes, so each length
    // prefix takes a single byte, which the sum below relies on.
    const std::string rule = "||ads-" + std::string(58, 'x') + ".example^";
    // Here that is 2 + (2 + 73) = 77 bytes for each rule.
    const size_t perRule = 2 + (2 + rule.size());  // record of the rule: tag, length, inner record
    // The total starts at 2 for the enabled flag, and a rule is added only if it still fits, so
    // the result rounds down. For 1024 bytes that gives 13 rules and 2 + 13 * 77 = 1003 bytes.
    for (size_t total = 2; total + perRule <= size; total += perRule) rules.add_rules()->set_rule(rule);
    return rules.SerializeAsString();
}

void BM_ReceiveToResolve(benchmark::State& state) {
    auto webView = std::make_shared<CountingWebView>();
    // With the inline queue, work posted to the main queue runs at once on the benchmark's own
    // thread, so no thread switch enters the timing.
    auto bridge = WKWebViewBridge::make(webView, std::make_shared<InlineMainQueue>(),
                                        std::make_shared<tessiva::runtime::ManualClock>());
    bridge->registerService(std::make_shared<EchoUserRules>(), "UserRulesService");
    // The request is built and encoded once, before the timed loop, so its cost is not measured;
    // each pass receives the same message.
    const std::string text = base64Encode(userRulesOfSize(static_cast<size_t>(state.range(0))));
    const ScriptMessage message("rpc",
                                ScriptValue::Dictionary{{"id", 1}, {"method", "UserRulesService.UpdateUserRules"}, {"bytes", text}},
                                true);
    for (auto _ : state) bridge->didReceive(message);
    // Throughput counts the nominal request size, not the slightly smaller real one or the longer
    // base64 text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    benchmark::DoNotOptimize(webView->calls);
}
// The largest size, 4 << 20, equals kMaxRequestBytes. Rounding down in userRulesOfSize keeps the
// request within that limit, at 4,194,269 bytes, so raising this argument would go past it.
BENCHMARK(BM_ReceiveToResolve)->Arg(1 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

ui::FiltersIndex bigIndex() {
    ui::FiltersIndex index;
    for (int i = 0; i < 5000; ++i) {
        auto& ids = (*index.mutable_filtersbygroups())[i];
        // Ids do not repeat across groups: group 1 gets 4 to 7, and the last group ends at 19,999.
        for (int k = 0; k < 4; ++k) ids.add_ids(i * 4 + k);
    }
    return index;
}

ui::Filters bigFilters() {
    ui::Filters filters;
    for (int i = 0; i < 300; ++i) {
        auto* f = filters.add_filters();
        f->set_id(i);
        f->set_group_id(i % 8);
        // Values vary with the index so that entries differ: filter 10 lands in group 2 and is
        // disabled, since 10 % 3 is 1.
        f->set_enabled(i % 3 == 0);
        f->set_time_updated(1'700'000'000'000 + i);
        f->set_title("Filter number " + std::to_string(i));
        f->set_description("Blocks ads, trackers and other unwanted content on many sites around the world.");
        f->set_version("2.0.91." + std::to_string(i));
        f->set_homepage("https://filters.example.org/" + std::to_string(i));
        f->set_rules_count(40'000 + i);
        f->add_languages("en");
        f->add_languages("de");
        f->set_trusted(true);
    }
    return filters;
}

void encodeAndBase64(benchmark::State& state, const Message& message) {
    for (auto _ : state) {
        // A new string in each pass makes every iteration pay for growing the buffer.
        std::string bytes;
        (void)encodeInto(message, bytes);
        // Nothing else uses the encoded text, so this keeps the compiler from dropping the work.
        benchmark::DoNotOptimize(base64Encode(bytes));
    }
}

// The message is an argument, so it is built before the timed loop starts and lives until the call
// returns.
void BM_EncodeFiltersIndex5000(benchmark::State& state) { encodeAndBase64(state, bigIndex()); }
BENCHMARK(BM_EncodeFiltersIndex5000)->Unit(benchmark::kMicrosecond);

void BM_EncodeFilters300(benchmark::State& state) { encodeAndBase64(state, bigFilters()); }
BENCHMARK(BM_EncodeFilters300)->Unit(benchmark::kMicrosecond);

}  // namespace
