#include "flm/library/Manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "flm/library/Catalogue.h"
#include "flm/library/Error.h"
#include "flm/library/FilterListLoader.h"
#include "flm/library/Url.h"
#include "flm/schema/Codec.h"

namespace tessiva::flm::library {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDefaultExpiresSeconds = 86400;

template <class M>
M decodeRequest(std::string_view bytes) {
    auto message = ::tessiva::flm::decode<M>(bytes);
    if (!message) throw errors::other("Malformed request " + M().GetTypeName());
    return std::move(*message);
}

std::vector<int32_t> idList(const google::protobuf::RepeatedField<int32_t>& ids) {
    return std::vector<int32_t>(ids.begin(), ids.end());
}

[[noreturn]] void throwFileError(int err, const std::string& path, const std::string& what) {
    const std::string message = what + " " + path + ": " + std::strerror(err);
    if (err == ENOENT || err == ENOTDIR) throw errors::pathNotFound(path, message);
    if (err == EACCES || err == EPERM || err == EROFS) throw errors::pathDenied(path, message);
    if (err == EEXIST) throw errors::pathExists(path, message);
    if (err == ENOSPC || err == EFBIG || err == EDQUOT) throw errors::diskFull(message);
    throw errors::other(message);
}

// Writes the file whole or not at all: temporary file, fsync, rename.
void writeFileAtomically(const std::string& path, const std::string& content) {
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throwFileError(errno, path, "Cannot create");
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            throwFileError(err, path, "Cannot write");
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throwFileError(err, path, "Cannot write");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throwFileError(err, path, "Cannot write");
    }
}

// The text of a downloaded document without its lines that are not UTF-8.
std::string validTextOf(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    for (std::string_view line : splitLines(body)) {
        if (!isValidUtf8(line)) continue;
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

pb::FilterListMetadata metadataOf(const LoadedFilterList& list, const std::string& url) {
    pb::FilterListMetadata m;
    m.set_title(list.header.title);
    m.set_description(list.header.description);
    m.set_time_updated(list.header.timeUpdated);
    m.set_version(list.header.version);
    m.set_homepage(list.header.homepage);
    m.set_license(list.header.license);
    m.set_checksum(list.header.checksum);
    m.set_url(url);
    m.set_rules_count(list.rulesCount);
    return m;
}

bool transportError(const FlmError& e) {
    using C = pb::BKOuterError::ErrorCase;
    switch (e.record().error_case()) {
        case C::kTimedOut:
        case C::kHttpClientNetworkError:
        case C::kHttpStrict200Response:
        case C::kHttpClientBodyRecoveryFailed:
            return true;
        default:
            return false;
    }
}

}  // namespace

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

std::string Manager::databaseFileName(pb::FilterListType type) {
    return type == pb::DNS ? "bkflm_dns.db" : "bkflm_standard.db";
}

Manager::Manager(const pb::Configuration& configuration, Options options)
    : config_(configuration), options_(std::move(options)) {
    if (!config_.has_working_directory() || config_.working_directory().empty())
        throw errors::fieldEmpty("working_directory");
    if (config_.filter_list_type() != pb::STANDARD && config_.filter_list_type() != pb::DNS)
        throw errors::invalidConfiguration("Unknown filter list type " + std::to_string(config_.filter_list_type()));
    if (config_.request_timeout_ms() < 0) throw errors::invalidConfiguration("Negative request timeout");
    if (!options_.downloader) options_.downloader = std::make_shared<CurlDownloader>();
    for (const auto& name : config_.filters_compilation_policy().constants()) conditionNames_.insert(name);
    proxyMode_ = static_cast<ProxyMode>(config_.request_proxy_mode());
    if (config_.request_proxy_mode() < 0 || config_.request_proxy_mode() > 2) proxyMode_ = ProxyMode::system;
    customProxy_ = config_.request_custom_proxy_addr();

    const fs::path dir(config_.working_directory());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throwFileError(ec.value(), dir.string(), "Cannot create the working directory");
    store_ = std::make_unique<Store>((dir / databaseFileName(config_.filter_list_type())).string(),
                                     options_.database, config_.auto_lift_up_database());
    store_->setLocale(config_.locale());
}

int64_t Manager::now() const {
    if (options_.now) return options_.now();
    return static_cast<int64_t>(std::time(nullptr));
}

DownloadOptions Manager::downloadOptions(bool allowFiles) const {
    DownloadOptions o;
    o.timeout = std::chrono::milliseconds(config_.request_timeout_ms() > 0 ? config_.request_timeout_ms() : 60000);
    o.allowFileUrls = allowFiles;
    std::lock_guard lock(settingsMutex_);
    o.proxyMode = proxyMode_;
    o.customProxy = customProxy_;
    return o;
}

LoadedFilterList Manager::loadList(const std::string& url, bool allowFiles, std::chrono::milliseconds timeout) {
    DownloadOptions o = downloadOptions(allowFiles);
    o.timeout = std::min(o.timeout, timeout);
    FilterListLoader loader(*options_.downloader, conditionNames_);
    return loader.load(url, o);
}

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
            s.ids = std::set<int32_t>(r.ids().begin(), r.ids().end());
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
            if (r.mode() < 0 || r.mode() > 2) throw errors::invalidConfiguration("Unknown proxy mode " + std::to_string(r.mode()));
            if (r.mode() == pb::USE_CUSTOM_PROXY && r.custom_proxy_addr().empty()) throw errors::fieldEmpty("custom_proxy_addr");
            std::lock_guard lock(settingsMutex_);
            proxyMode_ = static_cast<ProxyMode>(r.mode());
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

std::string Manager::installCustomFilterList(std::string_view request) {
    auto r = decodeRequest<pb::InstallCustomFilterListRequest>(request);
    if (r.download_url().empty()) throw errors::fieldEmpty("download_url");
    // A subscription comes from outside input: never a local file.
    if (!isHttpUrl(r.download_url())) throw errors::invalidConfiguration("Custom filters are fetched over http or https only");
    const auto list = loadList(r.download_url(), false, downloadOptions(false).timeout);
    NewCustomFilter filter;
    filter.downloadUrl = r.download_url();
    filter.trusted = r.is_trusted();
    filter.enabled = true;
    if (r.has_title()) filter.title = r.title();
    if (r.has_description()) filter.description = r.description();
    filter.lastDownloadTime = now();
    pb::InstallCustomFilterListResponse out;
    *out.mutable_filter_list() = store_->insertCustom(filter, list, now());
    return ::tessiva::flm::encode(out);
}

std::string Manager::installCustomFilterFromString(std::string_view request) {
    auto r = decodeRequest<pb::InstallCustomFilterFromStringRequest>(request);
    FilterListLoader loader(*options_.downloader, conditionNames_);
    // Includes of a pasted list resolve against its subscription URL, over http(s) only.
    const auto list = loader.fromBody(r.filter_body(), isHttpUrl(r.download_url()) ? r.download_url() : std::string(),
                                      downloadOptions(false));
    NewCustomFilter filter;
    filter.downloadUrl = r.download_url();
    filter.trusted = r.is_trusted();
    filter.enabled = r.is_enabled();
    if (r.has_custom_title()) filter.title = r.custom_title();
    if (r.has_custom_description()) filter.description = r.custom_description();
    filter.lastDownloadTime = r.last_download_time();
    pb::InstallCustomFilterFromStringResponse out;
    *out.mutable_filter_list() = store_->insertCustom(filter, list, now());
    return ::tessiva::flm::encode(out);
}

std::string Manager::fetchMetadata(std::string_view request, bool withBody) {
    const std::string url = withBody ? decodeRequest<pb::FetchFilterListMetadataWithBodyRequest>(request).url()
                                     : decodeRequest<pb::FetchFilterListMetadataRequest>(request).url();
    if (url.empty()) throw errors::fieldEmpty("url");
    if (!isHttpUrl(url)) throw errors::invalidConfiguration("Filter lists are fetched over http or https only");
    const auto list = loadList(url, false, downloadOptions(false).timeout);
    if (!withBody) {
        pb::FetchFilterListMetadataResponse out;
        *out.mutable_metadata() = metadataOf(list, url);
        return ::tessiva::flm::encode(out);
    }
    pb::FetchFilterListMetadataWithBodyResponse out;
    *out.mutable_metadata()->mutable_metadata() = metadataOf(list, url);
    out.mutable_metadata()->set_filter_body(validTextOf(list.body));
    return ::tessiva::flm::encode(out);
}

std::string Manager::pullMetadata() {
    const std::string& metadataUrl = config_.metadata_url();
    const std::string& localesUrl = config_.metadata_locales_url();
    if (metadataUrl.empty()) throw errors::fieldEmpty("metadata_url");
    // Both documents are read and checked before anything is written.
    const DownloadOptions o = downloadOptions(true);
    const Catalogue catalogue = parseCatalogue(options_.downloader->fetch(metadataUrl, o));
    // Only a catalogue that is itself a local file may point at local files.
    if (!isFileUrl(metadataUrl))
        for (const auto& f : catalogue.filters)
            if (isFileUrl(f.downloadUrl))
                throw errors::parser("Catalogue: a catalogue from the web names a local file for filter " +
                                     std::to_string(f.id));
    const Localisations localisations =
        localesUrl.empty() ? Localisations{} : parseLocalisations(options_.downloader->fetch(localesUrl, o));
    pb::PullMetadataResponse out;
    *out.mutable_result() = store_->applyCatalogue(catalogue, localisations);
    return ::tessiva::flm::encode(out);
}

std::string Manager::saveRulesToFile(std::string_view request) {
    auto r = decodeRequest<pb::SaveRulesToFileBlobRequest>(request);
    if (r.file_path().empty()) throw errors::fieldEmpty("file_path");
    // The enabled rules, also of a filter that is not active now.
    const auto rules = store_->rules(r.filter_id());
    if (!rules) throw errors::entityNotFound(r.filter_id(), "No filter with id " + std::to_string(r.filter_id()));
    std::string text = enabledRulesText(rules->rules, rules->disabled);
    if (!text.empty()) text.push_back('\n');
    writeFileAtomically(r.file_path(), text);
    return ::tessiva::flm::encode(pb::EmptyResponse());
}

pb::UpdateResult Manager::update(UpdateSelection selection, int32_t looseTimeoutSeconds) {
    std::lock_guard updating(updateMutex_);
    selection.now = now();
    selection.defaultExpires =
        config_.default_filter_list_expires_period_sec() > 0 ? config_.default_filter_list_expires_period_sec() : kDefaultExpiresSeconds;
    selection.ignoreExpiresForLocalUrls = config_.should_ignore_expires_for_local_urls();
    const auto candidates = store_->updateCandidates(selection);

    // The loose timeout is the whole pass's budget in seconds, on the library's clock.
    const int64_t deadline =
        looseTimeoutSeconds > 0 ? now() + looseTimeoutSeconds : std::numeric_limits<int64_t>::max();
    pb::UpdateResult result;
    int32_t remaining = static_cast<int32_t>(candidates.size());
    for (const auto& candidate : candidates) {
        const int64_t left = deadline - now();
        if (left <= 0) break;
        --remaining;
        try {
            const auto budget = std::chrono::milliseconds(std::min<int64_t>(left, 86400) * 1000);
            // Only catalogue lists may live in local files; custom ones are web lists.
            const auto list = loadList(candidate.url, !candidate.isCustom, budget);
            if (auto updated = store_->applyDownload(candidate.id, list, now())) *result.add_updated_list() = std::move(*updated);
        } catch (const FlmError& e) {
            using C = pb::BKOuterError::ErrorCase;
            const auto kind = e.record().error_case();
            // A store that cannot be written ends the pass: the next lists would fail alike.
            if (kind == C::kDiskFull || kind == C::kDatabaseBusy || kind == C::kNotADatabase || kind == C::kCannotOpenDatabase)
                throw;
            auto* error = result.add_filters_errors();
            error->set_filter_id(candidate.id);
            error->set_message(e.record().message());
            error->set_filter_url(candidate.url);
            if (transportError(e)) error->set_http_client_error(e.record().message());
        }
    }
    result.set_remaining_filters_count(remaining);
    return result;
}

}  // namespace tessiva::flm::library
