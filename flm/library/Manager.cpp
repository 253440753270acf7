/*
 * Turns numbered method calls into work on one filter-list store, and prepares the settings under
 * which lists are downloaded. Construction checks the configuration, makes the working directory
 * and opens the database in it. After that each call decodes its request, runs against the store
 * or goes to a list method, and returns an encoded response, while failures leave as exceptions.
 * The proxy settings and the remembered address checks change after construction, so each has its
 * own mutex, and readers take copies under it.
 */
#include "flm/library/Manager.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "flm/library/Error.h"
#include "flm/library/FilterListLoader.h"
#include "flm/library/Files.h"
#include "flm/library/Requests.h"
#include "flm/schema/Codec.h"

namespace tessiva::flm::library {

namespace fs = std::filesystem;

// The working directory is left unset, so the constructor refuses this configuration until the
// caller fills it in.
pb::Configuration Manager::defaultConfiguration() {
    pb::Configuration c;
    c.set_filter_list_type(pb::STANDARD);
    c.set_locale("en");
    c.set_default_filter_list_expires_period_sec(static_cast<int32_t>(kDefaultExpiresSeconds));
    c.set_request_timeout_ms(60000);
    c.set_auto_lift_up_database(true);
    c.set_request_proxy_mode(pb::USE_SYSTEM_PROXY);
    c.set_should_ignore_expires_for_local_urls(false);
    return c;
}

// Every type other than DNS maps to the standard name; the constructor has already refused unknown
// types before it asks. Separate names let both kinds share one working directory, and changing a
// name would make the manager look for existing data in a different file.
std::string Manager::databaseFileName(pb::FilterListType type) {
    return type == pb::DNS ? "bkflm_dns.db" : "bkflm_standard.db";
}

// The configuration checks come before any work on the disk, so a refused configuration leaves no
// directory or database behind. The condition names are filled only here and are read later
// without a lock, so they must not change once calls can arrive.
Manager::Manager(const pb::Configuration& configuration, Options options)
    : config_(configuration), options_(std::move(options)) {
    if (!config_.has_working_directory() || config_.working_directory().empty())
        throw errors::fieldEmpty("working_directory");
    if (config_.filter_list_type() != pb::STANDARD && config_.filter_list_type() != pb::DNS)
        throw errors::invalidConfiguration("Unknown filter list type " + std::to_string(config_.filter_list_type()));
    // Zero passes this check: downloadOptions reads it as "use 60000 ms".
    if (config_.request_timeout_ms() < 0) throw errors::invalidConfiguration("Negative request timeout");
    if (!options_.downloader) options_.downloader = std::make_shared<CurlDownloader>();
    for (const auto& name : config_.filters_compilation_policy().constants()) conditionNames_.insert(name);
    proxyMode_ = static_cast<ProxyMode>(config_.request_proxy_mode());
    // A mode outside 0 to 2 falls back to the system proxy here, so 7 does not stop construction,
    // whereas method 28 throws for the same number.
    if (config_.request_proxy_mode() < 0 || config_.request_proxy_mode() > 2) proxyMode_ = ProxyMode::system;
    customProxy_ = config_.request_custom_proxy_addr();

    const fs::path dir(config_.working_directory());
    std::error_code ec;
    // With the error code overload a directory that already exists is no error, and a real failure
    // can be rethrown below in the library's own error form.
    fs::create_directories(dir, ec);
    if (ec) throwFileError(ec.value(), dir.string(), "Cannot create the working directory");
    // The directory must exist by now, because the database file is placed directly inside it.
    store_ = std::make_unique<Store>((dir / databaseFileName(config_.filter_list_type())).string(),
                                     options_.database, config_.auto_lift_up_database());
    store_->setLocale(config_.locale());
}

// An update measures both list expiry and its loose timeout with this clock, so a supplied clock
// has to move forward for that timeout to run out.
int64_t Manager::now() const {
    if (options_.now) return options_.now();
    return static_cast<int64_t>(std::time(nullptr));
}

// Builds a fresh copy for each operation, so a proxy change affects later downloads but not
// options already handed out.
DownloadOptions Manager::downloadOptions(bool allowFiles) const {
    DownloadOptions o;
    o.timeout = std::chrono::milliseconds(config_.request_timeout_ms() > 0 ? config_.request_timeout_ms() : 60000);
    o.allowFileUrls = allowFiles;
    // Mode and address are read under one lock, so a concurrent method 28 cannot pair a new mode
    // with an old address.
    std::lock_guard lock(settingsMutex_);
    o.proxyMode = proxyMode_;
    o.customProxy = customProxy_;
    return o;
}

// The shorter of the configured timeout and the caller's applies: with 60000 ms configured and 5
// seconds left in an update pass, the fetch gets 5000 ms. Only a configured reach lifts the
// restriction to public addresses; a custom list keeps it, with its own address passed along as
// the possible exception. Copies of includes from an earlier load go to the loader through
// `previous`.
LoadedFilterList Manager::loadList(const std::string& url, bool allowFiles, std::chrono::milliseconds timeout,
                                   const Reach& reach, const IncludeCopies& previous) {
    DownloadOptions o = downloadOptions(allowFiles);
    o.timeout = std::min(o.timeout, timeout);
    o.publicAddressesOnly = !reach.configured;
    o.ownAddress = reach.own;
    FilterListLoader loader(*options_.downloader, conditionNames_);
    return loader.load(url, o, previous);
}

void Manager::rememberCheck(const std::string& url, std::vector<std::string> localAddresses) {
    // A few are enough: the user checks a list, then adds it.
    constexpr size_t kRemembered = 16;
    std::lock_guard lock(checksMutex_);
    // Dropping the older entry first keeps one entry per address, so a lookup cannot meet a stale
    // result, and a repeated check moves the address to the back as the newest.
    std::erase_if(checks_, [&](const CheckedAddress& c) { return c.url == url; });
    checks_.push_back({url, std::move(localAddresses)});
    // Each call adds one entry, so a single removal restores the limit: the seventeenth distinct
    // address pushes out the one checked longest ago.
    if (checks_.size() > kRemembered) checks_.pop_front();
}

// The address must match character for character. An empty optional means no remembered check,
// while an empty vector means a check that found no local address. The result is a copy, since
// another thread may drop the entry once the lock is released.
std::optional<std::vector<std::string>> Manager::checkedLocalAddresses(const std::string& url) {
    std::lock_guard lock(checksMutex_);
    for (const auto& c : checks_)
        if (c.url == url) return c.localAddresses;
    return std::nullopt;
}

// The method numbers are the contract with callers, so an existing one must keep its meaning. No
// lock spans the switch; methods that need one take it themselves, as update does for a whole
// pass.
std::string Manager::call(int32_t method, std::string_view request) {
    using namespace ::tessiva::flm;
    switch (method) {
        case 0:
            return installCustomFilterList(request);
        case 1: {
            auto r = decodeRequest<pb::EnableFilterListsRequest>(request);
            pb::EnableFilterListsResponse out;
            out.set_count(store_->setEnabled(idList(r.ids()), r.is_enabled()));
            return encode(out);
        }
        case 2: {
            auto r = decodeRequest<pb::InstallFilterListsRequest>(request);
            pb::InstallFilterListsResponse out;
            out.set_count(store_->setInstalled(idList(r.ids()), r.is_installed()));
            return encode(out);
        }
        case 3: {
            auto r = decodeRequest<pb::DeleteCustomFilterListsRequest>(request);
            pb::DeleteCustomFilterListsResponse out;
            out.set_count(store_->deleteCustom(idList(r.ids())));
            return encode(out);
        }
        case 4: {
            auto r = decodeRequest<pb::GetFullFilterListByIdRequest>(request);
            pb::GetFullFilterListByIdResponse out;
            // An unknown id is not an error here: the response goes back with its filter list
            // unset, and method 6 does the same.
            if (auto f = store_->fullFilter(r.id())) *out.mutable_filter_list() = std::move(*f);
            return encode(out);
        }
        case 5: {
            decodeRequest<pb::EmptyRequest>(request);
            pb::GetStoredFiltersMetadataResponse out;
            for (auto& f : store_->filters()) *out.add_filter_lists() = std::move(f);
            return encode(out);
        }
        case 6: {
            auto r = decodeRequest<pb::GetStoredFilterMetadataByIdRequest>(request);
            pb::GetStoredFilterMetadataByIdResponse out;
            if (auto f = store_->filter(r.id())) *out.mutable_filter_list() = std::move(*f);
            return encode(out);
        }
        case 7: {
            auto r = decodeRequest<pb::SaveCustomFilterRulesRequest>(request);
            store_->saveRules(r.rules());
            return encode(pb::EmptyResponse());
        }
        case 8: {
            auto r = decodeRequest<pb::SaveDisabledRulesRequest>(request);
            store_->saveDisabledRules(r.filter_id(),
                                      std::vector<std::string>(r.disabled_rules().begin(), r.disabled_rules().end()));
            return encode(pb::EmptyResponse());
        }
        case 9: {
            auto r = decodeRequest<pb::UpdateFiltersRequest>(request);
            // No ids are set here, unlike in methods 10 and 11. The current time and the default
            // expiry are filled in by update itself.
            UpdateSelection s;
            s.ignoreExpiration = r.ignore_filters_expiration();
            s.ignoreStatus = r.ignore_filters_status();
            pb::UpdateFiltersResponse out;
            *out.mutable_result() = update(s, r.loose_timeout());
            return encode(out);
        }
        case 10: {
            auto r = decodeRequest<pb::ForceUpdateFiltersByIdsRequest>(request);
            UpdateSelection s;
            // The set collapses repeated ids, so a list named twice is selected once.
            s.ids = std::set<int32_t>(r.ids().begin(), r.ids().end());
            // Forcing means both flags are fixed to true, whereas method 11 takes them from the
            // request.
            s.ignoreExpiration = true;
            s.ignoreStatus = true;
            pb::ForceUpdateFiltersByIdsResponse out;
            *out.mutable_result() = update(s, r.loose_timeout());
            return encode(out);
        }
        case 11: {
            auto r = decodeRequest<pb::UpdateFiltersByIdsRequest>(request);
            UpdateSelection s;
            s.ids = std::set<int32_t>(r.ids().begin(), r.ids().end());
            s.ignoreExpiration = r.ignore_filters_expiration();
            s.ignoreStatus = r.ignore_filters_status();
            pb::UpdateFiltersByIdsResponse out;
            *out.mutable_result() = update(s, r.loose_timeout());
            return encode(out);
        }
        case 12:
            return fetchMetadata(request, false);
        case 13:
            return fetchMetadata(request, true);
        case 14:
            decodeRequest<pb::EmptyRequest>(request);
            store_->liftUp();
            return encode(pb::EmptyResponse());
        case 15: {
            decodeRequest<pb::EmptyRequest>(request);
            pb::GetAllTagsResponse out;
            for (auto& t : store_->tags()) *out.add_tags() = std::move(t);
            return encode(out);
        }
        case 16: {
            decodeRequest<pb::EmptyRequest>(request);
            pb::GetAllGroupsResponse out;
            for (auto& g : store_->groups()) *out.add_groups() = std::move(g);
            return encode(out);
        }
        case 17: {
            auto r = decodeRequest<pb::ChangeLocaleRequest>(request);
            pb::ChangeLocaleResponse out;
            // An empty locale leaves the store as it was, and the response keeps success at its
            // default of false.
            if (!r.suggested_locale().empty()) {
                store_->setLocale(r.suggested_locale());
                out.set_success(true);
            }
            return encode(out);
        }
        case 18:
            decodeRequest<pb::EmptyRequest>(request);
            return pullMetadata();
        case 19: {
            auto r = decodeRequest<pb::UpdateCustomFilterMetadataRequest>(request);
            pb::UpdateCustomFilterMetadataResponse out;
            out.set_success(store_->updateCustomMetadata(r.filter_id(), r.title(), r.is_trusted()));
            return encode(out);
        }
        case 20: {
            decodeRequest<pb::EmptyRequest>(request);
            pb::GetDatabasePathResponse out;
            out.set_path(store_->path());
            return encode(out);
        }
        case 21: {
            decodeRequest<pb::EmptyRequest>(request);
            pb::GetDatabaseVersionResponse out;
            if (auto v = store_->version()) out.set_version(*v);
            return encode(out);
        }
        case 22:
            return installCustomFilterFromString(request);
        case 23: {
            decodeRequest<pb::EmptyRequest>(request);
            pb::GetActiveRulesResponse out;
            for (auto& raw : store_->activeRules({})) {
                auto* info = out.add_rules();
                info->set_filter_id(raw.filter_id());
                info->set_group_id(raw.group_id());
                info->set_is_trusted(raw.is_trusted());
                // Rules go out one entry per line here; method 24 hands over the stored text in
                // one piece.
                for (auto line : splitLines(raw.rules())) info->add_rules(std::string(line));
            }
            return encode(out);
        }
        case 24: {
            auto r = decodeRequest<pb::GetActiveRulesRawRequest>(request);
            pb::GetActiveRulesRawResponse out;
            for (auto& raw : store_->activeRules(std::set<int32_t>(r.filter_by().begin(), r.filter_by().end())))
                *out.add_rules() = std::move(raw);
            return encode(out);
        }
        case 25: {
            auto r = decodeRequest<pb::GetFilterRulesAsStringsRequest>(request);
            pb::GetFilterRulesAsStringsResponse out;
            for (int32_t id : r.ids()) {
                auto rules = store_->rules(id);
                // Unknown ids are skipped, so results must be matched by filter id and not by
                // position: for ids 3, 99, 3 with 99 unknown, two entries come back, both for 3.
                if (!rules) continue;
                auto* item = out.add_rules_list();
                item->set_filter_id(id);
                item->set_rules(std::move(rules->rules));
                item->set_disabled_rules(std::move(rules->disabled));
                item->set_rules_count(rules->count);
            }
            return encode(out);
        }
        case 26:
            return saveRulesToFile(request);
        case 27: {
            auto r = decodeRequest<pb::GetDisabledRulesRequest>(request);
            pb::GetDisabledRulesResponse out;
            for (int32_t id : r.ids()) {
                auto rules = store_->rules(id);
                if (!rules) continue;
                auto* item = out.add_rules_raw();
                item->set_filter_id(id);
                item->set_text(std::move(rules->disabled));
            }
            return encode(out);
        }
        case 28: {
            auto r = decodeRequest<pb::SetProxyModeRequest>(request);
            // Both checks run before anything is assigned, so a refused request leaves the
            // previous proxy in force.
            if (r.mode() < 0 || r.mode() > 2) throw errors::invalidConfiguration("Unknown proxy mode " + std::to_string(r.mode()));
            if (r.mode() == pb::USE_CUSTOM_PROXY && r.custom_proxy_addr().empty()) throw errors::fieldEmpty("custom_proxy_addr");
            std::lock_guard lock(settingsMutex_);
            proxyMode_ = static_cast<ProxyMode>(r.mode());
            // The address is replaced in every mode, so switching to a mode other than custom with
            // an empty address also clears the stored one.
            customProxy_ = r.custom_proxy_addr();
            return encode(pb::EmptyResponse());
        }
        case 29: {
            auto r = decodeRequest<pb::GetRulesCountRequest>(request);
            pb::GetRulesCountResponse out;
            for (auto& c : store_->rulesCounts(idList(r.ids()))) *out.add_rules_count_by_filter() = std::move(c);
            return encode(out);
        }
        default:
            throw errors::invalidConfiguration("Unknown method " + std::to_string(method));
    }
}


}  // namespace tessiva::flm::library
