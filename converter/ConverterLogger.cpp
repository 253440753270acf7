/*
 * Installs a diagnostic hook by exchanging one atomic pointer and puts the previous one back, so
 * nested hooks must end in reverse order.
 */
#include "converter/ConverterLogger.h"

namespace tessiva::converter {

std::atomic<const Logger::Hook*> Logger::hook_{nullptr};

Logger::ScopedHook::ScopedHook(Hook hook) : hook_(std::move(hook)) {
    previous_ = Logger::hook_.exchange(&hook_, std::memory_order_acq_rel);
}

Logger::ScopedHook::~ScopedHook() { Logger::hook_.store(previous_, std::memory_order_release); }

}  // namespace tessiva::converter
