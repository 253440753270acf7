#pragma once

#include <memory>
#include <set>
#include <string>

namespace tessiva::extension::Store {

// The set of page addresses the user paused. States are copied on every action and on
// every snapshot read, so the set is shared between copies and copied only when one
// of them changes it.
class PausedUrls {
public:
    PausedUrls() = default;
    PausedUrls(std::initializer_list<std::string> urls) : urls_(std::make_shared<const Set>(urls)) {}

    bool contains(const std::string& url) const { return urls_ && urls_->contains(url); }
    size_t size() const { return urls_ ? urls_->size() : 0; }
    bool empty() const { return size() == 0; }

    // False when the address was already there.
    bool insert(const std::string& url) {
        if (contains(url)) return false;
        auto next = urls_ ? std::make_shared<Set>(*urls_) : std::make_shared<Set>();
        next->insert(url);
        urls_ = std::move(next);
        return true;
    }

    // False when the address was not there.
    bool erase(const std::string& url) {
        if (!contains(url)) return false;
        auto next = std::make_shared<Set>(*urls_);
        next->erase(url);
        urls_ = std::move(next);
        return true;
    }

    bool operator==(const PausedUrls& other) const {
        if (urls_ == other.urls_) return true;
        if (size() != other.size()) return false;
        return size() == 0 || *urls_ == *other.urls_;
    }

private:
    using Set = std::set<std::string, std::less<>>;
    std::shared_ptr<const Set> urls_;
};

}  // namespace tessiva::extension::Store
