/*
 * Counts the elements of payload.rules and picks up payload.filterId while the JSON text streams
 * by. The parser calls a handler for what it reads; the handlers keep the open objects and arrays
 * as a stack in frames_, and that stack tells where the current value stands. countPayloadRules
 * drops the partial counts when the parser reports an error.
 */
#include "app/settingsexchange/import/PayloadRulesCount.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessiva::app {
namespace {

// Every handler but parse_error returns true, so the scan runs to the end of the text or to the
// first syntax error.
class PayloadRulesCounter : public nlohmann::json_sax<nlohmann::json> {
public:
    PayloadRulesCount counted;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t v) override {
        if (atFilterId()) counted.filterId = v;
        return value();
    }
    bool number_unsigned(number_unsigned_t v) override {
        // The parser hands non-negative integers here and negative ones to number_integer. A value
        // above INT64_MAX would not fit filterId and leaves it as it was.
        if (atFilterId() && v <= static_cast<number_unsigned_t>(INT64_MAX)) counted.filterId = static_cast<int64_t>(v);
        return value();
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        // Counted before the push, while the enclosing array is still on top; afterwards the stack
        // would be one frame too deep.
        value();
        frames_.push_back({false, {}});
        return true;
    }
    bool key(string_t& name) override {
        frames_.back().key = name;
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        frames_.push_back({true, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool isArray;
        std::string key;  // the key of the member being read, in an object
    };

    // In the root object's "payload" object, at the member `name`.
    bool inPayloadAt(std::string_view name) const {
        return frames_.size() >= 2 && !frames_[0].isArray && frames_[0].key == "payload" && !frames_[1].isArray &&
               frames_[1].key == name;
    }
    bool atFilterId() const { return frames_.size() == 2 && inPayloadAt("filterId"); }
    // Every value, and the start of every object or array, counts once in the array it stands in.
    bool value() {
        // For {"payload":{"rules":["a",{"t":"b"}]}} the stack is root, payload, rules at "a" and
        // at the start of the inner object, which gives 2; at "b" it has four frames, so nothing
        // is added.
        if (frames_.size() == 3 && frames_[2].isArray && inPayloadAt("rules")) ++counted.rules;
        return true;
    }

    std::vector<Frame> frames_;
};

}  // namespace

std::optional<PayloadRulesCount> countPayloadRules(std::string_view json) {
    PayloadRulesCounter counter;
    if (!nlohmann::json::sax_parse(json, &counter)) return std::nullopt;
    return counter.counted;
}

}  // namespace tessiva::app
