#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace tessiva {

// A cache of at most `capacity` entries that evicts the entry set longest ago. Reading
// does not refresh an entry; setting one (even to nothing) makes room first. A capacity
// below 1 is taken as 1. Not locked: share it under the caller's lock.
template <class Key, class Value>
class DCache {
public:
    explicit DCache(std::ptrdiff_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
        store_.reserve(static_cast<size_t>(capacity_));
    }
    DCache(std::initializer_list<std::pair<Key, Value>> pairs)
        : capacity_(pairs.size() < 1 ? 1 : static_cast<std::ptrdiff_t>(pairs.size())) {
        for (const auto& [key, value] : pairs) store_.insert_or_assign(key, value);
    }

    std::ptrdiff_t capacity() const { return capacity_; }
    size_t count() const { return store_.size(); }

    std::optional<Value> get(const Key& key) const {
        const auto found = store_.find(key);
        if (found == store_.end()) return std::nullopt;
        return found->second;
    }

    // Removes the key's entry, evicts the oldest when full, then appends the value as newest.
    void set(const Key& key, std::optional<Value> value) {
        store_.erase(key);
        if (static_cast<std::ptrdiff_t>(store_.size()) >= capacity_ && !store_.empty()) store_.erase(store_.begin());
        if (value) store_.insert_or_assign(key, std::move(*value));
    }

    // Reads, lets `change` alter the value in place, and sets the result.
    template <class Change>
    void modify(const Key& key, Change&& change) {
        std::optional<Value> value = get(key);
        change(value);
        set(key, std::move(value));
    }

    // Oldest first.
    std::vector<Value> values() const {
        std::vector<Value> result;
        result.reserve(store_.size());
        for (const auto& entry : store_) result.push_back(entry.second);
        return result;
    }

    void removeAll() { store_.clear(); }

private:
    std::ptrdiff_t capacity_;
    tsl::ordered_map<Key, Value> store_;
};

}  // namespace tessiva
