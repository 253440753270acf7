// The methods that fetch lists and catalogues: custom filters, metadata fetches,
// the catalogue pull, updates; and saving rules to a file.
#include <chrono>
#include <limits>

#include "flm/library/Catalogue.h"
#include "flm/library/Error.h"
#include "flm/library/FilterListLoader.h"
#include "flm/library/Files.h"
#include "flm/library/Manager.h"
#include "flm/library/OwnAddresses.h"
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

// The address a metadata request asks for, and whether the user typed it.
template <class Request>
std::pair<std::string, bool> addressAsked(std::string_view request) {
    const auto r = decodeRequest<Request>(request);
    return {r.url(), r.typed_by_user()};
}

// An include of a list stored before includes were kept that failed now, whose rules the
// stored list may hold: its line was not left in the stored text unfetched. (Since then an
// include without a copy never came, and nothing of it is lost.)
const IncludeFailure* lostInclude(const LoadedFilterList& list, const std::optional<IncludeCopies>& copies,
                                  const std::optional<Store::RulesText>& stored) {
    if (copies || !stored || stored->rules.empty()) return nullptr;
    for (const auto& failure : list.includeFailures) {
        if (failure.keptPreviousCopy) continue;
        const std::string line = "!#include " + failure.target;
        bool leftBefore = false;
        for (std::string_view kept : splitLines(stored->rules))
            if (kept == line) leftBefore = true;
        if (!leftBefore) return &failure;
    }
    return nullptr;
}

// Each include that failed, named with its list.
void reportIncludeFailures(const UpdateCandidate& candidate, const LoadedFilterList& list, pb::UpdateResult& result) {
    for (const auto& failure : list.includeFailures) {
        auto* error = result.add_include_errors();
        error->set_filter_id(candidate.id);
        error->set_filter_url(failure.url);
        error->set_message("Include " + failure.url + " of " + candidate.url + ": " + failure.message +
                           (failure.keptPreviousCopy ? " (its previous copy is kept)" : ""));
    }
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
    // An address the user typed may lead to this computer or its network: where its literal
    // points, or where its name led when the user checked it; any other local answer now is
    // refused, so no list is stored that the user did not see.
    std::optional<DownloadOptions::OwnAddress> own;
    std::vector<std::string> resolved;
    if (r.typed_by_user() && isHttpUrl(r.download_url())) {
        auto chosen = localAddressesOf(addressesWrittenIn(r.download_url()));
        if (const auto checked = checkedLocalAddresses(r.download_url()))
            chosen.insert(chosen.end(), checked->begin(), checked->end());
        own = DownloadOptions::OwnAddress{r.download_url(), localAddressesOf(chosen), false, &resolved};
    }
    const auto list = loadList(r.download_url(), isFileUrl(r.download_url()), downloadOptions(false).timeout,
                               Reach{false, own});
    NewCustomFilter filter;
    filter.ownLocalAddresses = localAddressesOf(resolved);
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
    // A list carried over from a damaged database keeps the addresses the user chose.
    if (fromTheWeb) {
        const std::vector<std::string> given(r.own_local_addresses().begin(), r.own_local_addresses().end());
        filter.ownLocalAddresses = localAddressesOf(!given.empty()             ? given
                                                    : r.own_local_address() ? addressesWrittenIn(r.download_url())
                                                                            : std::vector<std::string>{});
    }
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
    // Fetched as a custom list of that address would be. An address the user typed may
    // lead anywhere now; where it led is what a later add of it may reach.
    std::optional<DownloadOptions::OwnAddress> own;
    std::vector<std::string> resolved;
    if (typedByUser && isHttpUrl(url)) own = DownloadOptions::OwnAddress{url, {}, true, &resolved};
    const auto list = loadList(url, isFileUrl(url), downloadOptions(false).timeout, Reach{false, own});
    if (own) rememberCheck(url, localAddressesOf(resolved));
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
            Reach reach = candidate.isCustom ? Reach{} : configuredReach();
            if (!candidate.ownLocalAddresses.empty())
                reach.own = DownloadOptions::OwnAddress{candidate.url, candidate.ownLocalAddresses, false, nullptr};
            const auto copies = store_->includeCopies(candidate.id);
            const auto list = loadList(candidate.url, !candidate.isCustom || isFileUrl(candidate.url), budget, reach,
                                       copies.value_or(IncludeCopies{}));
            reportIncludeFailures(candidate, list, result);
            if (auto lost = lostInclude(list, copies, store_->rules(candidate.id)))
                throw errors::network("The include " + lost->url + " could not be fetched (" + lost->message +
                                      ") and has no earlier copy: the list keeps its previous version");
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
