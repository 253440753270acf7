/*
 * Passes the port's import and export calls on to the settings exchange and awaits them, so that
 * an error thrown there reaches the caller. The import mode and the outcome of reading user rules
 * are translated on the way.
 */
#include "app/services/registry/SettingsExchangeImportExport.h"

namespace tessiva::app::services {

runtime::Task<void> SettingsExchangeImportExport::exportSettings(std::string path) {
    co_await exchange_->exportSettings(std::move(path));
}

runtime::Task<void> SettingsExchangeImportExport::fetchSettingsForImport(std::string path) {
    co_await exchange_->fetchSettingsForImport(std::move(path));
}

runtime::Task<void> SettingsExchangeImportExport::importSettings(ImportMode mode) {
    // The two ImportMode enums are separate types, hence the mapping by name. Starting from cancel
    // means that a value outside the listed cases never turns into an import.
    app::ImportMode exchangeMode = app::ImportMode::cancel;
    switch (mode) {
        case ImportMode::full: exchangeMode = app::ImportMode::full; break;
        case ImportMode::withoutAnnoyance: exchangeMode = app::ImportMode::withoutAnnoyance; break;
        case ImportMode::cancel: exchangeMode = app::ImportMode::cancel; break;
    }
    co_await exchange_->importSettings(exchangeMode);
}

runtime::Task<void> SettingsExchangeImportExport::exportUserRules(std::string text, std::string path) {
    co_await exchange_->exportUserRules(std::move(text), std::filesystem::path(std::move(path)));
}

runtime::Task<std::string> SettingsExchangeImportExport::importUserRules(std::string path) {
    UserRulesReadResult read = co_await exchange_->importUserRules(std::move(path));
    // Rethrowing the stored pointer keeps the original exception type for the caller's handlers.
    if (auto* error = std::get_if<std::exception_ptr>(&read)) std::rethrow_exception(*error);
    co_return std::get<std::string>(std::move(read));
}

}  // namespace tessiva::app::services
