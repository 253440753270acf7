/*
 * Serves the user-rules editor on top of the filters supervisor. Each public method copies what it
 * needs from the request and starts one private coroutine through replyFromTask, which sends the
 * coroutine's result to the reply. Refusals that are expected, such as a bad path or a list past a
 * limit, are logged and returned as ordinary replies; other exceptions leave the coroutine and are
 * left to replyFromTask. Replacing, importing and exporting check their input before they write,
 * and import and reset end by reading the state back. The coroutines use this, so the service must
 * outlive its requests.
 */
#include "app/services/userrules/UserRulesServiceImpl.h"

#include <algorithm>

#include "app/services/common/ReplyMappers.h"
#include "app/services/common/TracedCall.h"
#include "app/services/userrules/UserRulesLimits.h"
#include "flm/client/UserRulesBound.h"

namespace tessiva::app::services {

namespace {

// A refused import changes nothing; the reply says why, for the editor to show.
ui::UserRules refusedImport(std::string reason) {
    // Only the failure is set, so the reply has no rules and reads as disabled. That is not the
    // stored state, which a refused import leaves untouched.
    ui::UserRules reply;
    reply.set_failure(std::move(reason));
    return reply;
}

}  // namespace

UserRulesServiceImpl::UserRulesServiceImpl(UserRulesServiceDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void UserRulesServiceImpl::getUserRules(const ui::EmptyValue&, ReplyCallback<ui::UserRules> reply) {
    replyFromTask<ui::UserRules>(deps_.executor, "getUserRules(_:_:)", std::move(reply),
                                 [this] { return readState(); });
}

void UserRulesServiceImpl::addUserRule(const ui::StringValue& request, ReplyCallback<ui::OptionalError> reply) {
    replyFromTask<ui::OptionalError>(deps_.executor, "addUserRule(_:_:)", std::move(reply),
                                     [this, rule = request.value()] { return addRule(rule); });
}

void UserRulesServiceImpl::updateUserRules(const ui::UserRules& request, ReplyCallback<ui::OptionalError> reply) {
    // Captures a copy of the whole message, since the task may run after the caller's request is
    // gone.
    replyFromTask<ui::OptionalError>(deps_.executor, "updateUserRules(_:_:)", std::move(reply),
                                     [this, request] { return replaceRules(request); });
}

void UserRulesServiceImpl::exportUserRules(const ui::Path& request, ReplyCallback<ui::OptionalError> reply) {
    replyFromTask<ui::OptionalError>(deps_.executor, "exportUserRules(_:_:)", std::move(reply),
                                     [this, path = request.path()] { return exportRules(path); });
}

void UserRulesServiceImpl::importUserRules(const ui::Path& request, ReplyCallback<ui::UserRules> reply) {
    replyFromTask<ui::UserRules>(deps_.executor, "importUserRules(_:_:)", std::move(reply),
                                 [this, path = request.path()] { return importRules(path); });
}

void UserRulesServiceImpl::resetUserRules(const ui::EmptyValue&, ReplyCallback<ui::UserRules> reply) {
    replyFromTask<ui::UserRules>(deps_.executor, "resetUserRules(_:_:)", std::move(reply),
                                 [this] { return resetRules(); });
}

// Every awaited expression below is a named task alone: GCC 12 destroys temporaries
// of an awaited expression twice.
runtime::Task<ui::UserRules> UserRulesServiceImpl::readState() {
    // The traced calls capture this copy of the shared pointer, so the supervisor stays alive for
    // as long as they hold it.
    auto supervisor = deps_.filtersSupervisor;
    runtime::Task<std::vector<flm::FilterRule>> rulesTask = traceFLMTask<std::vector<flm::FilterRule>>(
        "getUserRules()", true, [supervisor] { return supervisor->getUserRules(); });
    const std::vector<flm::FilterRule> rules = co_await std::move(rulesTask);
    // The switch is read by a second call, after the rules have arrived. If either call throws, no
    // partial state is returned.
    runtime::Task<bool> enabledTask =
        traceFLMTask<bool>("isUserRulesEnabled()", true, [supervisor] { return supervisor->isUserRulesEnabled(); });
    const bool enabled = co_await std::move(enabledTask);
    ui::UserRules state;
    state.set_enabled(enabled);
    for (auto& rule : makeUserRulesMessage(rules)) *state.add_rules() = std::move(rule);
    co_return state;
}

runtime::Task<ui::OptionalError> UserRulesServiceImpl::addRule(std::string rule) {
    auto supervisor = deps_.filtersSupervisor;
    bool added = false;
    try {
        runtime::Task<bool> addTask =
            traceFLMTask<bool>("addUserRule(_:)", false, [supervisor, rule] { return supervisor->addUserRule(rule); });
        added = co_await std::move(addTask);
    } catch (const flm::UserRulesRefused& e) {
        LogError(std::string("addUserRule rejected: ") + e.what());
        co_return optionalError(true, e.what());
    }
    co_return added ? success() : optionalError(true, "Failed to write user rules");
}

runtime::Task<ui::OptionalError> UserRulesServiceImpl::replaceRules(ui::UserRules request) {
    const auto maxRules = static_cast<std::size_t>(deps_.rulesLimit());
    std::optional<std::size_t> storedCount;
    // The stored list is fetched only when the request is past the bound, so an ordinary save
    // costs no extra read. With a bound of 150000 and 150002 rules stored, a request of 150002
    // passes and one of 150003 is refused.
    if (static_cast<std::size_t>(request.rules_size()) > maxRules) {
        // Removing rules must work for a person whose list is past the bound.
        runtime::Task<std::vector<flm::FilterRule>> storedTask = deps_.filtersSupervisor->getUserRules();
        storedCount = (co_await std::move(storedTask)).size();
    }
    // Runs before the first write, so a refused request leaves both the rules and the switch as
    // they were.
    if (const auto failure = userRulesBoundPassed(request, maxRules, storedCount)) {
        // A malformed rule is reported with its exact reason, so the user can find it. For a size
        // limit the details go to the log and the reply stays general.
        if (!failure->limit) {
            LogError("updateUserRules rejected: " + failure->reason);
            co_return optionalError(true, failure->reason);
        }
        LogError("updateUserRules rejected: payload exceeds validation caps: " + failure->reason);
        co_return optionalError(true, "User rules exceed the allowed limits");
    }
    // Saved before the switch is set: if saving throws, the switch is not touched.
    runtime::Task<void> save = deps_.filtersSupervisor->saveUserRules(makeFilterRules(request.rules()));
    co_await std::move(save);
    // The user rules are switched like a filter, under a special id of their own.
    std::vector<int64_t> ids{deps_.filtersSupervisor->filtersSpecialIds().userRulesId};
    runtime::Task<void> enable = deps_.filtersSupervisor->setFilters(std::move(ids), request.enabled());
    co_await std::move(enable);
    co_return success();
}

runtime::Task<ui::OptionalError> UserRulesServiceImpl::exportRules(std::string path) {
    // The rules file is written only where the user picked it.
    const auto resolved = deps_.paths.confine(path, webui::PathAccess::write);
    if (!resolved) {
        LogError("exportUserRules rejected: path not confined");
        co_return optionalError(true, "Invalid path");
    }
    auto supervisor = deps_.filtersSupervisor;
    runtime::Task<std::string> textTask = traceFLMTask<std::string>(
        "getUserRulesAsString()", true, [supervisor] { return supervisor->getUserRulesAsString(); });
    std::string text = co_await std::move(textTask);
    // Covers the write alone. A failure to fetch the text above is not caught here and leaves the
    // coroutine.
    try {
        runtime::Task<void> write = deps_.importExportService->exportUserRules(std::move(text), *resolved);
        co_await std::move(write);
    } catch (...) {
        const std::string message = "Can't export user rules " + path + ": " + errorText(std::current_exception());
        LogError(message);
        co_return optionalError(true, message);
    }
    co_return success();
}

runtime::Task<ui::UserRules> UserRulesServiceImpl::importRules(std::string path) {
    // Reading is checked under its own access kind, so a path that may be read is not thereby one
    // that export may write.
    const auto resolved = deps_.paths.confine(path, webui::PathAccess::read);
    if (!resolved) {
        LogError("importUserRules rejected: path not confined");
        co_return refusedImport("Invalid path");
    }
    std::string text;
    std::string readFailure;
    try {
        runtime::Task<std::string> read = deps_.importExportService->importUserRules(*resolved);
        text = co_await std::move(read);
    } catch (...) {
        readFailure = "Can't load data from " + path + ": " + errorText(std::current_exception());
    }
    if (!readFailure.empty()) {
        LogError(readFailure);
        co_return refusedImport(readFailure);
    }
    // Counted in bytes, before the text is handed on. Exactly 33554432 bytes pass; one more is
    // refused.
    if (text.size() > kMaxUserRulesBytes) {
        LogError("importUserRules rejected: content exceeds caps");
        co_return refusedImport("The file is larger than the 32 MiB that user rules may take");
    }
    auto supervisor = deps_.filtersSupervisor;
    // Carries the refusal out of the handler, because C++ does not allow co_await inside a catch
    // block and the state still has to be read below.
    std::optional<std::string> overBound;
    try {
        runtime::Task<void> save = traceFLMTask<void>(
            "saveUserRules(string)", false, [supervisor, text = std::move(text)] { return supervisor->saveUserRules(text); });
        co_await std::move(save);
    } catch (const flm::UserRulesRefused& e) {
        LogError(std::string("importUserRules rejected: ") + e.what());
        overBound = e.what();
    }
    // Read after a refusal as well as after a save, so the editor gets the list that is really
    // stored. The early refusals above return no list.
    runtime::Task<ui::UserRules> stateTask = readState();
    ui::UserRules state = co_await std::move(stateTask);
    if (overBound) state.set_failure(*overBound);  // the list is shown as it stays
    co_return state;
}

runtime::Task<ui::UserRules> UserRulesServiceImpl::resetRules() {
    auto supervisor = deps_.filtersSupervisor;
    runtime::Task<void> remove =
        traceFLMTask<void>("removeUserRules()", false, [supervisor] { return supervisor->removeUserRules(); });
    co_await std::move(remove);
    // Read back rather than answered with an empty message, because the reply must also carry the
    // enabled switch, which clearing the rules need not change.
    runtime::Task<ui::UserRules> stateTask = readState();
    ui::UserRules state = co_await std::move(stateTask);
    co_return state;
}

}  // namespace tessiva::app::services
