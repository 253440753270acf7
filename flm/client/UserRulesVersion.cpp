/*
 * Each change adds one to a process-wide counter; its release pairs with the reader's acquire
 * load.
 */
#include "flm/client/UserRulesVersion.h"

#include <atomic>

namespace tessiva::flm {
namespace {

std::atomic<uint64_t> version{0};

}  // namespace

uint64_t userRulesVersion() { return version.load(std::memory_order_acquire); }

void userRulesChanged() { version.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace tessiva::flm
