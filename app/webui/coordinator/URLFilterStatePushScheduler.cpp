#include "app/webui/coordinator/URLFilterStatePushScheduler.h"

namespace tessiva::webui {

std::shared_ptr<URLFilterStatePushScheduler> URLFilterStatePushScheduler::make(Assemble assemble, Deliver onDeliver,
                                                                               std::shared_ptr<runtime::Clock> clock,
                                                                               runtime::Executor executor) {
    return std::shared_ptr<URLFilterStatePushScheduler>(
        new URLFilterStatePushScheduler(std::move(assemble), std::move(onDeliver), std::move(clock), std::move(executor)));
}

URLFilterStatePushScheduler::URLFilterStatePushScheduler(Assemble assemble, Deliver onDeliver,
                                                         std::shared_ptr<runtime::Clock> clock,
                                                         runtime::Executor executor)
    : assemble_(std::move(assemble)),
      onDeliver_(std::move(onDeliver)),
      clock_(std::move(clock)),
      executor_(std::move(executor)) {}

void URLFilterStatePushScheduler::schedule() {
    std::lock_guard guard(lock_);
    // A request still in its quiet period is superseded; one already assembling goes on
    // and is dropped at delivery if this newer one delivers first.
    if (pending_) pending_->cancel();
    const int64_t sequence = ++issuedSequence_;
    // The timer holds the scheduler weakly: a released scheduler delivers nothing. A
    // cancelled timer never runs, so a superseded request ends with its quiet period.
    pending_ = clock_->schedule(debounce_, [weak = weak_from_this(), sequence] {
        if (auto self = weak.lock()) runtime::spawn(self->executor_, assembleAndDeliver(weak, sequence));
    });
}

runtime::Task<void> URLFilterStatePushScheduler::assembleAndDeliver(std::weak_ptr<URLFilterStatePushScheduler> weak,
                                                                    int64_t sequence) {
    Assemble assemble;
    if (auto self = weak.lock()) assemble = self->assemble_;
    if (!assemble) co_return;
    auto state = co_await assemble();
    auto self = weak.lock();
    if (!self) co_return;
    std::lock_guard guard(self->lock_);
    if (self->deliveredSequence_ < sequence) {  // else a newer request has delivered
        self->deliveredSequence_ = sequence;
        self->onDeliver_(state);
    }
}

int64_t URLFilterStatePushScheduler::issuedSequence() const {
    std::lock_guard guard(lock_);
    return issuedSequence_;
}

int64_t URLFilterStatePushScheduler::deliveredSequence() const {
    std::lock_guard guard(lock_);
    return deliveredSequence_;
}

}  // namespace tessiva::webui
