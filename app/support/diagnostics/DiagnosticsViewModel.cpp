/*
 * Loads a text asynchronously and shows it in the attached view. loadState sets the loading flag
 * and spawns loadInto on the worker; the text, or a message made from the exception, goes through
 * mainPost_ to finished, which stores it, updates the view and clears the flag.
 */
#include "app/support/diagnostics/DiagnosticsViewModel.h"

namespace tessiva::app {
namespace {

// Both parameters are taken by value, so the coroutine owns them after loadState has returned.
runtime::Task<void> loadInto(DiagnosticsViewModel::StateSource source,
                             std::function<void(std::string)> deliver) {
    std::string text;
    try {
        text = co_await source();
    } catch (const std::exception& error) {
        text = std::string("The application state could not be read: ") + error.what();
    }
    deliver(std::move(text));
}

}  // namespace

DiagnosticsViewModel::DiagnosticsViewModel(StateSource source, MainPost mainPost, runtime::Executor worker)
    : source_(std::move(source)), mainPost_(std::move(mainPost)), worker_(std::move(worker)) {}

void DiagnosticsViewModel::attach(std::weak_ptr<DiagnosticsView> view) {
    view_ = std::move(view);
    if (auto v = view_.lock()) {
        v->showStateText(stateText_);
        v->setLoading(isStateLoading_);
    }
}

void DiagnosticsViewModel::loadState() {
    if (isStateLoading_) return;
    isStateLoading_ = true;
    stateError_.clear();
    if (auto v = view_.lock()) v->setLoading(true);
    std::weak_ptr<DiagnosticsViewModel> weak = weak_from_this();
    auto post = mainPost_;
    // The callbacks hold a weak model and their own copy of the poster; if the model is gone when
    // the posted work runs, the text is dropped.
    runtime::spawn(worker_, loadInto(source_, [weak, post](std::string text) {
                       post([weak, text = std::move(text)]() mutable {
                           if (auto self = weak.lock()) self->finished(std::move(text));
                       });
                   }));
}

void DiagnosticsViewModel::finished(std::string text) {
    stateText_ = std::move(text);
    isStateLoading_ = false;
    if (auto v = view_.lock()) {
        v->showStateText(stateText_);
        v->setLoading(false);
    }
}

}  // namespace tessiva::app
