#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tessiva::testing {

// Sets or removes environment variables for one test, and restores them when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // `value` nothing removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    // Every variable that chooses a proxy for libcurl removed, then `http_proxy` set when given.
    void useHttpProxy(const std::optional<std::string>& proxy) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            set(name, std::nullopt);
        set("http_proxy", proxy);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tessiva::testing
