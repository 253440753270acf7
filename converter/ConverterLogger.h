#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace tessiva::converter {

// The converter's diagnostic sink. It writes nothing anywhere: parse failures of
// filter lists are routine and would flood the product log. Tests install a hook to
// see the diagnostics; without one, a message is not even composed.
class Logger {
public:
    using Hook = std::function<void(std::string_view)>;

    static void log(std::string_view message) {
        if (const Hook* hook = hook_.load(std::memory_order_acquire)) (*hook)(message);
    }

    // Composes the message only when a hook listens.
    template <class Producer>
    static void logLazy(Producer&& producer) {
        if (const Hook* hook = hook_.load(std::memory_order_acquire)) (*hook)(std::string(producer()));
    }

    // Test hook: receives every diagnostic for the scope of the object.
    class ScopedHook {
    public:
        explicit ScopedHook(Hook hook);
        ~ScopedHook();
        ScopedHook(const ScopedHook&) = delete;
        ScopedHook& operator=(const ScopedHook&) = delete;

    private:
        Hook hook_;
        const Hook* previous_;
    };

private:
    static std::atomic<const Hook*> hook_;
};

}  // namespace tessiva::converter
