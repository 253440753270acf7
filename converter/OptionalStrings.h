#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::converter {

// An optional list of texts behind one pointer, used as std::optional would be. A
// content-blocker trigger has seven such lists and most stay absent: held inline they
// would make every entry of a blocker (up to 150000) three times as large.
class OptionalStrings {
public:
    using List = std::vector<std::string>;

    OptionalStrings() = default;
    OptionalStrings(std::nullopt_t) {}  // NOLINT: as std::optional
    OptionalStrings(List values) : list_(std::make_unique<List>(std::move(values))) {}  // NOLINT
    OptionalStrings(const std::optional<List>& values) {  // NOLINT
        if (values) list_ = std::make_unique<List>(*values);
    }
    OptionalStrings(const OptionalStrings& other) : list_(other.list_ ? std::make_unique<List>(*other.list_) : nullptr) {}
    OptionalStrings(OptionalStrings&&) noexcept = default;
    OptionalStrings& operator=(const OptionalStrings& other) {
        if (this != &other) list_ = other.list_ ? std::make_unique<List>(*other.list_) : nullptr;
        return *this;
    }
    OptionalStrings& operator=(OptionalStrings&&) noexcept = default;
    OptionalStrings& operator=(List values) {
        list_ = std::make_unique<List>(std::move(values));
        return *this;
    }
    OptionalStrings& operator=(std::nullopt_t) {
        list_.reset();
        return *this;
    }

    bool has_value() const { return list_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    List& operator*() { return *list_; }
    const List& operator*() const { return *list_; }
    List* operator->() { return list_.get(); }
    const List* operator->() const { return list_.get(); }
    const List& value() const {
        if (!list_) throw std::bad_optional_access();
        return *list_;
    }
    void reset() { list_.reset(); }
    operator std::optional<List>() const { return list_ ? std::optional<List>(*list_) : std::nullopt; }  // NOLINT

    friend bool operator==(const OptionalStrings& a, const OptionalStrings& b) {
        return a.list_ && b.list_ ? *a.list_ == *b.list_ : a.list_ == b.list_;
    }
    friend bool operator==(const OptionalStrings& a, const List& b) { return a.list_ && *a.list_ == b; }
    friend bool operator==(const OptionalStrings& a, std::nullopt_t) { return !a.list_; }

private:
    std::unique_ptr<List> list_;
};

}  // namespace tessiva::converter
