/*
 * Lets one thread stop the compile another is running, through a table with one entry per
 * identifier. The entry made by begin owns an eventfd; supersede marks it stopped and makes the
 * descriptor readable, and the Running's destructor closes and erases it. Entries are found by
 * identifier alone, so a blocker may have only one Running at a time, and the table must outlive
 * it.
 */
#include "platform/contentblocker/SupersededCompiles.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tessiva::platform {

SupersededCompiles::Running::Running(SupersededCompiles& owner, std::string identifier)
    : owner_(owner), identifier_(std::move(identifier)) {}

SupersededCompiles::Running::~Running() {
    std::lock_guard guard(owner_.mutex_);
    const auto found = owner_.running_.find(identifier_);
    if (found == owner_.running_.end()) return;
    if (found->second.stop >= 0) ::close(found->second.stop);
    owner_.running_.erase(found);
}

int SupersededCompiles::Running::stopDescriptor() const {
    std::lock_guard guard(owner_.mutex_);
    const auto found = owner_.running_.find(identifier_);
    return found == owner_.running_.end() ? -1 : found->second.stop;
}

bool SupersededCompiles::Running::stopped() const {
    std::lock_guard guard(owner_.mutex_);
    const auto found = owner_.running_.find(identifier_);
    return found != owner_.running_.end() && found->second.stopped;
}

SupersededCompiles::Running SupersededCompiles::begin(const std::string& identifier, const std::string& ruleFileDigest) {
    std::lock_guard guard(mutex_);
    auto& compile = running_[identifier];
    if (compile.stop >= 0) ::close(compile.stop);
    // Without a descriptor the compile cannot be stopped early; it still ends at its bounds.
    compile = Compile{ruleFileDigest, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    // Built directly in the caller's place: the destructor of a temporary would lock the held
    // mutex again.
    return Running(*this, identifier);
}

bool SupersededCompiles::supersede(const std::string& identifier, const std::string& ruleFileDigest) {
    std::lock_guard guard(mutex_);
    const auto found = running_.find(identifier);
    if (found == running_.end() || found->second.ruleFileDigest == ruleFileDigest || found->second.stopped) return false;
    found->second.stopped = true;
    if (found->second.stop >= 0) {
        // Nothing here reads the eventfd, so its count stays above zero and a worker that starts
        // polling later sees the stop too.
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(found->second.stop, &one, sizeof one);
    }
    return true;
}

}  // namespace tessiva::platform
