// The methods that fetch lists and catalogues: custom filters, metadata fetches,
// the catalogue pull, updates; and saving rules to a file.
#include <chrono>
#include <limits>

#include "flm/library/Catalogue.h"
#include "flm/library/Error.h"
#include "flm/library/FilterListLoader.h"
#include "flm/library/Files.h"
#include "flm/library/Manager.h"
#include "flm/library/Requests.h"
#include "flm/library/Url.h"
#include "flm/schema/Codec.h"
#include "shared/url/PublicAddress.h"

namespace tessiva::flm::library {

namespace {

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

// Where a custom list or a metadata fetch may read from: the web, or a local file.
bool isListLocation(const std::string& url) { return isHttpUrl(url) || isFileUrl(url); }

// Whether a custom list's own address may lead to this computer or its network: only one
// the user typed as such (a name resolving there now, or such an address itself). An address
// the user typed that leads to the internet stays held to it at every later fetch.
bool ownLocalAddress(const std::string& url, bool typedByUser) {
    if (!typedByUser || !isHttpUrl(url)) return false;
    const auto target = schemeAndHost(url);
    return target && nonPublicHostReason(target->host).has_value();
}

// The address a metadata request asks for, and whether the user typed it.
template <class Request>
std::pair<std::string, bool> addressAsked(std::string_view request) {
    const auto r = decodeRequest<Request>(request);
    return {r.url(), r.typed_by_user()};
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

std::string Manager::installCustomFilterList(std::string_view request) {
    auto r = decodeRequest<pb::InstallCustomFilterListRequest>(request);
    if (r.download_url().empty()) throw errors::fieldEmpty("download_url");
    // A local file is the caller's choice: the application passes one the user picked or imported.
    if (!isListLocation(r.download_url()))
        throw errors::invalidConfiguration("Custom filters are fetched over http or https, or read from a local file");
    const bool local = ownLocalAddress(r.download_url(), r.typed_by_user());
    const auto list =
        loadList(r.download_url(), isFileUrl(r.download_url()), downloadOptions(false).timeout, customListReach(local));
    NewCustomFilter filter;
    filter.ownLocalAddress = local;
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
    // Includes of a pasted list resolve against its subscription URL, over http(s) only,
    // and like every fetch of a custom list reach public addresses only.
    const bool fromTheWeb = isHttpUrl(r.download_url());
    DownloadOptions options = downloadOptions(false);
    options.publicAddressesOnly = true;
    const auto list = loader.fromBody(r.filter_body(), fromTheWeb ? r.download_url() : std::string(), options);
    NewCustomFilter filter;
    // A list carried over from a damaged database keeps the user's choice of a local address.
    filter.ownLocalAddress = fromTheWeb && r.own_local_address();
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
    const auto [url, typedByUser] = withBody ? addressAsked<pb::FetchFilterListMetadataWithBodyRequest>(request)
                                             : addressAsked<pb::FetchFilterListMetadataRequest>(request);
    if (url.empty()) throw errors::fieldEmpty("url");
    if (!isListLocation(url))
        throw errors::invalidConfiguration("Filter lists are fetched over http or https, or read from a local file");
    // Fetched as a custom list of that address would be.
    const auto list = loadList(url, isFileUrl(url), downloadOptions(false).timeout,
                               customListReach(ownLocalAddress(url, typedByUser)));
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
        config_.default_filter_list_expires_period_sec() > 0 ? config_.default_filter_list_expires_period_sec() : Manager::kDefaultExpiresSeconds;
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
            // A custom list installed from a local file is read from it again.
            const auto list = loadList(candidate.url, !candidate.isCustom || isFileUrl(candidate.url), budget,
                                       candidate.isCustom ? customListReach(candidate.ownLocalAddress) : Reach::configured);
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
