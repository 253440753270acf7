#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/async/RestartableService.h"
#include "app/pipeline/index/FiltersIndex.h"
#include "flm/client/FLMProtocol.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

enum class FiltersSupervisorError { cantInstallFilter, cantRemoveCustomFilter };

std::string_view rawValue(FiltersSupervisorError error);

class FiltersSupervisorException : public std::exception {
public:
    explicit FiltersSupervisorException(FiltersSupervisorError error) : error_(error) {}
    FiltersSupervisorError error() const { return error_; }
    const char* what() const noexcept override { return rawValue(error_).data(); }

private:
    FiltersSupervisorError error_;
};

// A custom filter as settings import carries it.
struct CustomFilterDTO {
    std::string downloadUrl;
    double lastDownloadTime = 0;  // seconds since 1970
    bool isEnabled = false;
    bool isTrusted = false;
    std::vector<std::string> rules;
    std::optional<std::string> customTitle;
    std::optional<std::string> customDescription;
};

using FiltersIndexRef = std::shared_ptr<const FiltersIndex>;

namespace FlmApi {

class Interact {
public:
    virtual ~Interact() = default;
    virtual runtime::Task<void> setFilters(std::vector<int64_t> ids, bool enabled) = 0;
    virtual runtime::Task<void> switchLanguageSpecific(bool enabled) = 0;
    virtual runtime::Task<void> updateCustomFilterMetadata(int64_t filterId, std::string title, bool trusted) = 0;
    // Throws FiltersSupervisorException(cantRemoveCustomFilter) when the manager refuses.
    virtual runtime::Task<void> removeCustomFilters(std::vector<int64_t> ids) = 0;
    // The new filter id, or the manager's invalid filter id when the install failed.
    virtual runtime::Task<int64_t> installCustomFilter(
        std::string url, bool isTrusted, std::optional<std::string> title, std::optional<std::string> description,
        flm::ListAddressOrigin origin = flm::ListAddressOrigin::elsewhere,
        std::shared_ptr<std::string> failure = nullptr) = 0;
    virtual runtime::Task<int64_t> installCustomFilter(CustomFilterDTO filter) = 0;
    // Every filter off, and the user rules, the custom lists and the catalogue lists
    // removed; only the custom lists `keptCustomIds` stay as they are (an import keeps a
    // list of the user's until the archive's copy of it is in).
    virtual runtime::Task<void> removeFilters(std::set<int64_t> keptCustomIds) = 0;
};

class ReadOnly {
public:
    virtual ~ReadOnly() = default;
    virtual runtime::Task<std::vector<flm::FilterInfo>> getAllFilters() = 0;
    virtual runtime::Task<std::vector<flm::FilterInfo>> getEnabledFilters() = 0;
    virtual runtime::Task<std::vector<int64_t>> getEnabledFilterIds() = 0;
    virtual runtime::Task<std::vector<std::pair<flm::FilterInfo, int64_t>>> getStoredFilterMetadataWithRulesCount() = 0;
    virtual runtime::Task<std::vector<flm::ActiveFilterInfo>> getActiveRulesInfo() = 0;
    virtual runtime::Task<std::vector<flm::FilterRule>> getRules(int64_t filterId) = 0;
    virtual runtime::Task<FiltersIndexRef> getFiltersIndex() = 0;
    virtual runtime::Task<std::optional<flm::FilterMetadata>> fetchFilterMetadata(
        std::string url, flm::ListAddressOrigin origin = flm::ListAddressOrigin::elsewhere) = 0;
};

class Transactions {
public:
    virtual ~Transactions() = default;
    virtual bool beginTransaction() = 0;
    virtual bool commitTransaction() = 0;
    virtual bool rollbackTransaction() = 0;
};

class Update {
public:
    virtual ~Update() = default;
    // A full update of all filters, unless one is already running.
    virtual void filtersForceUpdate() = 0;
};

class UserRules {
public:
    virtual ~UserRules() = default;
    // All user rules with their enabled flags.
    virtual runtime::Task<std::vector<flm::FilterRule>> getUserRules() = 0;
    // The texts of the enabled user rules.
    virtual runtime::Task<std::vector<std::string>> getUserRuleTexts() = 0;
    virtual runtime::Task<std::string> getUserRulesAsString() = 0;
    virtual runtime::Task<bool> isUserRulesEnabled() = 0;
    virtual runtime::Task<void> saveUserRules(std::vector<flm::FilterRule> rules) = 0;
    virtual runtime::Task<void> saveUserRules(std::string text) = 0;
    // Whether the user rules changed.
    virtual runtime::Task<bool> addUserRule(std::string rule) = 0;
    virtual runtime::Task<bool> removeUserRules(flm::UserRulesRemoveOption option) = 0;
    virtual runtime::Task<void> removeUserRules() = 0;
};

}  // namespace FlmApi

// The one way the application reaches filters and user rules.
class FiltersSupervisor : public virtual RestartableService,
                          public FlmApi::Interact,
                          public FlmApi::ReadOnly,
                          public FlmApi::Transactions,
                          public FlmApi::Update,
                          public FlmApi::UserRules {
public:
    // Back to a fresh filter database; never fails.
    virtual runtime::Task<void> reset() = 0;
    virtual const flm::FLMConstants& filtersSpecialIds() const = 0;
    // Why the filter database cannot be used in this run (it could not be opened or lifted
    // up), for the user; empty when it can.
    virtual std::string databaseProblem() const { return {}; }
};

}  // namespace tessiva::app
