/*
 * Builds the texts of the library's errors and reads errors back out of exception pointers. Each
 * constructor renders its full description up front and gives it to the Error base, so later reads
 * only return a stored string. The debug form shows an error as domain, code and message, using
 * the C++ type name as the domain for errors that are not NSError. An exception pointer is
 * rethrown and caught to reach the object inside.
 */
#include "shared/errors/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "shared/errors/POSIXError.h"

namespace tessiva {
namespace {

std::string typeName(const std::type_info& type) {
    int status = 0;
    // The demangler returns memory from malloc, so it is released with free. If it fails, the raw
    // type name is used.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string bridged(const std::exception& error) {
    return NSError(typeName(typeid(error)), 1, {{std::string(NSError::kLocalizedDescriptionKey), error.what()}})
        .debugDescription();
}

std::string posixMessage(int64_t code) {
    char buffer[256];
    // The returned pointer is used instead of the buffer, because GNU strerror_r may return a
    // fixed string and leave the buffer untouched.
    return ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

}  // namespace

std::string Error::debugDescription() const {
    // typeid on *this names the derived class, so SomeError("x") gives Error
    // Domain=tessiva::SomeError Code=1 "x".
    return NSError(typeName(typeid(*this)), 1, {{std::string(NSError::kLocalizedDescriptionKey), description()}})
        .description();
}

// Picks the message in order: the description in the dictionary, the system's text for POSIX
// codes, then a generic sentence with domain and code.
static std::string localizedMessage(const std::string& domain, int64_t code, const NSError::UserInfo& userInfo) {
    if (auto it = userInfo.find(std::string(NSError::kLocalizedDescriptionKey)); it != userInfo.end())
        return it->second;
    if (domain == NSPOSIXErrorDomain) return posixMessage(code);
    return fmt::format("The operation couldn’t be completed. ({} error {}.)", domain, code);
}

static std::string renderNSError(const std::string& domain, int64_t code, const NSError::UserInfo& userInfo,
                                 const std::string& message) {
    std::string text = fmt::format("Error Domain={} Code={} \"{}\"", domain, code, message);
    // The message already shows the localized description.
    std::string entries;
    // The map is sorted, so entries appear in key order: domain D, code 5 and k=v end in
    // UserInfo={k=v}.
    for (const auto& [key, value] : userInfo) {
        if (key == NSError::kLocalizedDescriptionKey) continue;
        if (!entries.empty()) entries += ", ";
        entries += key + "=" + value;
    }
    if (!entries.empty()) text += " UserInfo={" + entries + "}";
    return text;
}

// The base is initialized before the members, so the text is rendered while the arguments still
// hold their values; only then are they moved.
NSError::NSError(std::string domain, int64_t code, UserInfo userInfo)
    : Error(renderNSError(domain, code, userInfo, localizedMessage(domain, code, userInfo))),
      domain_(std::move(domain)),
      code_(code),
      userInfo_(std::move(userInfo)) {}

std::string NSError::localizedDescription() const { return localizedMessage(domain_, code_, userInfo_); }

WrappedError::WrappedError(std::exception_ptr error, std::string context)
    : Error(context + ": " + describeError(error) + "."), error_(std::move(error)), context_(std::move(context)) {}

WrappedError WrappedError::POSIX(int errnoValue, std::string context) {
    // 0 and numbers outside the defined range are no POSIX code.
    const int code = errnoValue > 0 && errnoValue <= kPOSIXErrorLast ? errnoValue : kPOSIXErrorLast;
    // The NSError gets no dictionary, so its message is the system's text for the code.
    return WrappedError(NSError(std::string(NSPOSIXErrorDomain), code), std::move(context));
}

// Rethrows the stored error to find its type and recurses through wrappers. No stored error, a
// foreign domain or another type all end in nothing.
std::optional<int> WrappedError::posixCode() const {
    try {
        if (error_) std::rethrow_exception(error_);
    } catch (const WrappedError& inner) {
        return inner.posixCode();
    } catch (const NSError& inner) {
        if (inner.domain() == NSPOSIXErrorDomain) return static_cast<int>(inner.code());
    } catch (const POSIXError& inner) {
        return inner.code();
    } catch (...) {
    }
    return std::nullopt;
}

std::string describeError(const std::exception& error) {
    if (auto* own = dynamic_cast<const Error*>(&error)) return own->description();
    return error.what();
}

std::string describeError(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        // Reached when the thrown object is not a std::exception, such as an int.
        return "unknown error";
    }
}

std::string debugDescribeError(const std::exception& error) {
    // NSError answers with its plain description, other library errors with their type as the
    // domain; exceptions from elsewhere are bridged.
    if (auto* own = dynamic_cast<const Error*>(&error)) return own->debugDescription();
    return bridged(error);
}

std::string debugDescribeError(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return debugDescribeError(e);
    } catch (...) {
        return "unknown error";
    }
}

POSIXError::POSIXError(int code) : Error(strerr(code)), code_(code) {}

std::string POSIXError::strerr(int errnoValue) {
    std::string text = posixMessage(errnoValue);
    // 2 gives "No such file or directory: 2" if it is not above kPOSIXErrorLast. Larger numbers
    // get no suffix; glibc's text for unknown codes already contains the number.
    if (errnoValue <= kPOSIXErrorLast) text += ": " + std::to_string(errnoValue);
    return text;
}

}  // namespace tessiva
