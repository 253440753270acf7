/*
 * Carries one crash question from bringing the application forward to a filled reply. The window
 * gets just the texts the caller supplied, and the modal run blocks until it ends. If the
 * activation policy was raised to regular for the dialog, it is put back after the run unless a
 * window of the application is still visible.
 */
#include "crashreporter/CrashReporter.h"

#include <algorithm>

namespace tessiva::crashreporter {

CrashReporterUserReply CrashReporter::query(const QueryArguments& arguments) {
    const ActivationPolicy before = shell_.activationPolicy();
    bool switched = false;
    if (arguments.setAppToRegular && before != ActivationPolicy::regular) {
        shell_.setActivationPolicy(ActivationPolicy::regular);
        shell_.spin(kActivationSpinSeconds);
        switched = true;
    }
    shell_.activate();
    shell_.spin(kActivationSpinSeconds);

    CrashReporterUserReply reply;
    auto window = loader_.load();
    if (!window) return reply;

    if (arguments.crashedAppName) {
        const std::string& format = strings_.text(arguments.isComponentCrashed ? "main_text_feature_crashed"
                                                                                : "main_text_app_crashed");
        window->setMainText(formatWithText(format, *arguments.crashedAppName));
    }
    if (arguments.email) window->setEmailAddress(*arguments.email);
    if (arguments.mainAppPath) window->setIcon(*arguments.mainAppPath);
    if (arguments.windowTitle) window->setTitle(*arguments.windowTitle);

    const ModalResponse response = window->runModal();
    // Both flags come from one response, so at most one is true; `ignore` and `other` leave both
    // false.
    reply.send = response == ModalResponse::send;
    reply.reset = response == ModalResponse::reset;
    reply.email = window->emailAddress();
    reply.notes = window->notes();

    // The policy is read again because it may have changed during the run; a value other than
    // regular is left alone.
    if (switched && shell_.activationPolicy() == ActivationPolicy::regular) {
        shell_.spin(kRestoreSpinSeconds);
        const auto windows = shell_.visibleWindowClassNames();
        // A name starting with '_' does not count, an empty one does: {"_Panel"} restores the old
        // policy, {"_Panel", "Main"} keeps regular.
        const bool ownWindowLeft = std::any_of(windows.begin(), windows.end(), [](const std::string& name) {
            return name.empty() || name.front() != '_';
        });
        if (!ownWindowLeft) shell_.setActivationPolicy(before);
    }
    return reply;
}

}  // namespace tessiva::crashreporter
