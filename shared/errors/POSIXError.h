#pragma once

#include <errno.h>

#include <string>

#include "shared/errors/Error.h"

namespace tessiva {

// The highest error number the C library defines.
inline constexpr int kPOSIXErrorLast = EHWPOISON;

// An errno value as an error; its description is strerr(code).
class POSIXError final : public Error {
public:
    explicit POSIXError(int code);
    int code() const noexcept { return code_; }

    // strerror's text, then ": " and the number when the number is a defined one.
    static std::string strerr(int errnoValue);

private:
    int code_;
};

}  // namespace tessiva
