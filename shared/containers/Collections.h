#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tsl/ordered_map.h>

namespace tessiva {

// The element at `index`, or nothing outside the collection.
template <class Collection>
auto elementAt(const Collection& collection, std::ptrdiff_t index)
    -> std::optional<typename Collection::value_type> {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(std::size(collection))) return std::nullopt;
    return *std::next(std::begin(collection), index);
}

// Position of a case in the list of all cases of an enumeration, and back.
template <class Enum, size_t N>
std::ptrdiff_t caseIndex(const std::array<Enum, N>& allCases, Enum value) {
    const auto found = std::find(allCases.begin(), allCases.end(), value);
    return found == allCases.end() ? -1 : std::distance(allCases.begin(), found);
}
template <class Enum, size_t N>
std::optional<Enum> caseAt(const std::array<Enum, N>& allCases, std::ptrdiff_t position) {
    return elementAt(allCases, position);
}

// The same values under transformed keys, in the map's order; `combine(stored, new)`
// settles two values that land on one key. Errors of either function pass through.
template <class NewKey, class Map, class Transform, class Combine>
tsl::ordered_map<NewKey, typename Map::mapped_type> mapKeys(const Map& map, Transform&& transform,
                                                            Combine&& combine) {
    tsl::ordered_map<NewKey, typename Map::mapped_type> result;
    for (const auto& [key, value] : map) {
        NewKey newKey = transform(key);
        const auto found = result.find(newKey);
        if (found == result.end()) {
            result.emplace(std::move(newKey), value);
        } else {
            result[newKey] = combine(found->second, value);
        }
    }
    return result;
}

// As mapKeys, dropping the entries whose transform gives nothing.
template <class NewKey, class Map, class Transform, class Combine>
tsl::ordered_map<NewKey, typename Map::mapped_type> compactMapKeys(const Map& map, Transform&& transform,
                                                                   Combine&& combine) {
    tsl::ordered_map<NewKey, typename Map::mapped_type> result;
    for (const auto& [key, value] : map) {
        std::optional<NewKey> newKey = transform(key);
        if (!newKey) continue;
        const auto found = result.find(*newKey);
        if (found == result.end()) {
            result.emplace(std::move(*newKey), value);
        } else {
            result[*newKey] = combine(found->second, value);
        }
    }
    return result;
}

// "key=value&..." with names and values percent-encoded to the unreserved characters,
// so that "&" and "=" inside them cannot add parameters.
std::string urlQueryString(const std::vector<std::pair<std::string, std::string>>& entries);
namespace detail {
template <class T>
std::string textForm(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        return fmt::format("{}", value);
    }
}
}  // namespace detail

template <class Map>
std::string urlQuerryString(const Map& map) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, value] : map) entries.emplace_back(detail::textForm(key), detail::textForm(value));
    return urlQueryString(entries);
}

// A type-erased value that encodes itself into JSON.
class AnyEncodable {
public:
    // Nothing when the value's type has no JSON form.
    template <class T>
    static std::optional<AnyEncodable> make(T value) {
        if constexpr (std::is_constructible_v<nlohmann::json, const T&>) {
            AnyEncodable wrapper;
            wrapper.encode_ = [value = std::move(value)](nlohmann::json& into) { into = value; };
            return wrapper;
        } else {
            return std::nullopt;
        }
    }
    void encode(nlohmann::json& into) const { encode_(into); }

private:
    std::function<void(nlohmann::json&)> encode_;
};

template <class T>
bool isNil(const std::optional<T>& value) {
    return !value.has_value();
}
template <class Collection>
bool isNilOrEmpty(const std::optional<Collection>& value) {
    return !value || std::empty(*value);
}
// True for no text, empty text and text of horizontal blanks only (line breaks count as text).
bool isNilOrWhitespace(const std::optional<std::string>& text);

// Assigns only a present value (for an optional target, only a present inner value).
template <class T, class U>
void assignIfPresent(T& target, const std::optional<U>& value) {
    if constexpr (requires { target.has_value(); value->has_value(); }) {
        if (value && value->has_value()) target = *value;
    } else {
        if (value) target = *value;
    }
}
// Assigns `produce()` only when the target holds nothing; `produce` is not called otherwise.
template <class T, class Produce>
void assignIfNil(std::optional<T>& target, Produce&& produce) {
    if (!target) target = produce();
}

}  // namespace tessiva
