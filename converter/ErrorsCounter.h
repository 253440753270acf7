#pragma once

#include <cstdint>

namespace tessiva::converter {

// Rules rejected during one conversion.
class ErrorsCounter {
public:
    void add() { ++count_; }
    std::int64_t getCount() const { return count_; }

private:
    std::int64_t count_ = 0;
};

}  // namespace tessiva::converter
