#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// What the diagnostics view-model drives.
class DiagnosticsView {
public:
    virtual ~DiagnosticsView() = default;
    virtual void showStateText(const std::string& text) = 0;
    virtual void setLoading(bool loading) = 0;
};

// The state text shown in the diagnostics window; at most one load runs at a time.
// Every call comes on the main thread; the text itself is made elsewhere.
class DiagnosticsViewModel : public std::enable_shared_from_this<DiagnosticsViewModel> {
public:
    using StateSource = std::function<runtime::Task<std::string>()>;
    using MainPost = std::function<void(std::function<void()>)>;

    DiagnosticsViewModel(StateSource source, MainPost mainPost, runtime::Executor worker);
    void attach(std::weak_ptr<DiagnosticsView> view);

    // Ignored while a load runs.
    void loadState();

    const std::string& stateText() const { return stateText_; }
    const std::string& stateError() const { return stateError_; }
    bool isStateLoading() const { return isStateLoading_; }

private:
    void finished(std::string text);

    StateSource source_;
    MainPost mainPost_;
    runtime::Executor worker_;
    std::weak_ptr<DiagnosticsView> view_;
    std::string stateText_;
    std::string stateError_;
    bool isStateLoading_ = false;
};

}  // namespace tessiva::app
