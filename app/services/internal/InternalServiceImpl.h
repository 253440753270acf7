/*
 * Declares the service behind the pages' window and system requests, together with the ports it
 * works through. Everything it touches is injected, so it can run against recording fakes. Public
 * methods take a request and a callback, and the private tasks do the work that must run on a
 * chosen executor.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/events/EventBus.h"
#include "app/services/common/PathPolicy.h"
#include "app/services/common/ServiceReply.h"
#include "app/services/ports/AppWindows.h"
#include "app/services/ports/SupportReports.h"
#include "platform/workspace/Workspace.h"

namespace tessiva::app::services {

// The one diagnostics window of the process: created on first request, shown again after.
class DiagnosticsWindowPresenting {
public:
    // Virtual because implementations are held and destroyed through this interface.
    virtual ~DiagnosticsWindowPresenting() = default;
    virtual void show() = 0;
};

struct InternalServiceDependencies {
    std::shared_ptr<AppWindows> windows;
    std::shared_ptr<SupportReports> support;
    std::shared_ptr<EventBus> eventBus;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<DiagnosticsWindowPresenting> diagnostics;
    std::function<std::string(const std::string&)> localized;  // text of a strings-table key
    // Called for each language request, so the answer is not frozen at construction.
    std::function<std::string()> language;
    PathPolicy paths;
    // Runs the window tasks and the opening of links.
    runtime::Executor mainExecutor;
    // Runs the issue report until its link is known.
    runtime::Executor poolExecutor;
};

// Windows and system actions the pages ask for.
class InternalServiceImpl final : public ui::InternalService {
public:
    // Shared by opening and closing, which must name the same child of the settings window.
    static constexpr const char* kUserRulesChildId = "0";

    explicit InternalServiceImpl(InternalServiceDependencies dependencies);

    void openSettingsWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void openUserRulesWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void closeUserRulesWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void getSystemLanguage(const ui::EmptyValue&, ReplyCallback<ui::StringValue> reply) override;
    void showInFinder(const ui::Path& request, ReplyCallback<ui::EmptyValue> reply) override;
    void reportAnIssue(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void openDiagnosticsWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;

private:
    // These tasks use the members below after the public method has returned, so the service must
    // still exist then.
    runtime::Task<ui::EmptyValue> openSettings();
    runtime::Task<ui::EmptyValue> openUserRules();
    runtime::Task<ui::EmptyValue> closeUserRules();
    runtime::Task<ui::EmptyValue> report();
    runtime::Task<ui::EmptyValue> openLinkOnMain(std::string url);
    runtime::Task<ui::EmptyValue> showDiagnostics();

    InternalServiceDependencies deps_;
};

}  // namespace tessiva::app::services
