/*
 * Declares the service behind the user-rules editor and the dependencies it needs. Each public
 * method has a private coroutine that does its work and whose result becomes the reply. Import and
 * reset also use readState, so their replies show the list as stored.
 */
#pragma once

#include <functional>
#include <memory>

#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/services/common/PathPolicy.h"
#include "app/services/common/ServiceReply.h"
#include "app/services/ports/ImportExportService.h"

namespace tessiva::app::services {

struct UserRulesServiceDependencies {
    std::shared_ptr<FiltersSupervisor> filtersSupervisor;
    std::shared_ptr<ImportExportService> importExportService;
    // Asked on each replacement, so a changed limit applies to the next request.
    std::function<int()> rulesLimit;  // the browser's rules limit per blocker
    // Decides which paths import may read and export may write, and gives their resolved form.
    PathPolicy paths;
    runtime::Executor executor;  // where each request's task runs
};

// The user-rules editor's service: reads, adds, replaces within fixed limits, clears,
// and exports or imports the rules as a text file.
class UserRulesServiceImpl final : public ui::UserRulesService {
public:
    explicit UserRulesServiceImpl(UserRulesServiceDependencies dependencies);

    void getUserRules(const ui::EmptyValue& request, ReplyCallback<ui::UserRules> reply) override;
    void addUserRule(const ui::StringValue& request, ReplyCallback<ui::OptionalError> reply) override;
    void updateUserRules(const ui::UserRules& request, ReplyCallback<ui::OptionalError> reply) override;
    void exportUserRules(const ui::Path& request, ReplyCallback<ui::OptionalError> reply) override;
    void importUserRules(const ui::Path& request, ReplyCallback<ui::UserRules> reply) override;
    void resetUserRules(const ui::EmptyValue& request, ReplyCallback<ui::UserRules> reply) override;

private:
    runtime::Task<ui::UserRules> readState();
    // The coroutines take their arguments by value: each keeps its own copy while it is suspended,
    // when the caller's object may be gone.
    runtime::Task<ui::OptionalError> addRule(std::string rule);
    runtime::Task<ui::OptionalError> replaceRules(ui::UserRules request);
    runtime::Task<ui::OptionalError> exportRules(std::string path);
    runtime::Task<ui::UserRules> importRules(std::string path);
    runtime::Task<ui::UserRules> resetRules();

    UserRulesServiceDependencies deps_;
};

}  // namespace tessiva::app::services
