/*
 * Runs a fetch as a chain of steps: the level from the keychain, the parameters document, the tag
 * comparison, the bit array, the metadata record. A failed download, decode or write is logged and
 * makes the call return nothing. The document carries both the tag and the address of the bit
 * array, so it has to be read first. The file is committed before the record is saved, so a failed
 * download or write leaves both as they were. start() and stop() only log, and a fetch depends on
 * neither.
 */
#include "urlfilter/URLFilterControlProvider.h"

#include <fmt/format.h>

#include "app/core/urlschemes/UrlComponents.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"
#include "shared/url/URLSession.h"
#include "urlfilter/BloomFilterParams.h"
#include "urlfilter/StopReason.h"

namespace tessiva::urlfilter {

namespace {

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// A fetch that ended without a usable answer: a transport error, or a status outside
// 200-299 (an error page is never taken for the document or the bit array).
std::optional<std::string> failureOf(const std::optional<URLResponse>& response, const std::optional<URLError>& error) {
    // The order of the checks matters: a transport error has the most telling text, and the status
    // may be read only once a response is known to exist.
    if (error) return error->description;
    if (!response) return std::string("no HTTP response");
    if (!isSuccess(response->statusCode)) return fmt::format("HTTP status {}", response->statusCode);
    return std::nullopt;
}

}  // namespace

URLFilterControlProvider::URLFilterControlProvider(std::shared_ptr<app::GroupFolderFileService> fileStorage,
                                                   std::shared_ptr<app::SharedKeychainStorage> keychainStorage,
                                                   std::shared_ptr<app::URLFilterBloomMetadataStorage> bloomMetadataStorage,
                                                   LevelTable levels)
    : fileStorage_(std::move(fileStorage)),
      keychainStorage_(std::move(keychainStorage)),
      bloomMetadataStorage_(std::move(bloomMetadataStorage)),
      levels_(std::move(levels)) {}

void URLFilterControlProvider::start() { LogInfo("start"); }

void URLFilterControlProvider::stop(int64_t reason) { LogInfo("stop: " + std::string(stopReasonText(reason))); }

std::optional<URLFilterPrefilter> URLFilterControlProvider::fetchPrefilter(
    const std::optional<std::string>& existingPrefilterTag) {
    // The level is asked for on each fetch, not kept from start(), so that a choice changed in the
    // meantime can apply from the next fetch on.
    const auto level = app::storedURLFilterProtectionLevel(keychainStorage_->urlFilterProtectionLevelOption());
    const int levelNumber = static_cast<int>(level);
    const auto& table = levels_();
    const auto entry = table.find(level);
    if (entry == table.end()) {
        LogError(fmt::format("No level configuration for protection level {}", levelNumber));
        return std::nullopt;
    }
    const std::string paramsURL = entry->second.bloomParamsURL;
    LogInfo(fmt::format("Using protection level {}, params URL: {}", levelNumber, paramsURL));
    if (!app::UrlComponents::parse(paramsURL)) {
        LogError("Invalid URL for bloom params: " + paramsURL);
        return std::nullopt;
    }

    URLRequest paramsRequest;
    paramsRequest.url = paramsURL;
    std::optional<std::string> body;
    std::optional<URLResponse> response;
    std::optional<URLError> error;
    URLSession::perform(paramsRequest, body, response, error);
    if (auto failure = failureOf(response, error)) {
        LogError("Failed to fetch or parse bloom filter params: " + *failure);
        return std::nullopt;
    }
    // An answer without a body goes through the decoder as empty text, so it needs no check of its
    // own.
    auto decoded = decodeBloomParams(body.value_or(""));
    // The decoder yields either the parameters or a text saying why there are none. The text has
    // to be ruled out first, because std::get below throws when the variant holds the other
    // alternative.
    if (auto* reason = std::get_if<std::string>(&decoded)) {
        LogError("Failed to decode bloom params: " + *reason);
        return std::nullopt;
    }
    const auto params = std::get<URLFilterBloomParams>(std::move(decoded));
    LogInfo(fmt::format("Bloom params decoded: tag={}, bits={}, hashes={}", params.tag, params.numberOfBits,
                        params.numberOfHashes));

    // With an equal tag only the record is refreshed, since the rule count and the time may differ
    // under the same tag. Without an existing tag the bit array is downloaded in any case.
    if (existingPrefilterTag && *existingPrefilterTag == params.tag) {
        saveBloomMetadata(params.rulesCount, params.timeUpdated, params.tag);
        LogInfo("Bloom filter tag unchanged (" + params.tag + "), returning nil");
        return std::nullopt;
    }

    LogInfo("Downloading bloom filter data from " + params.url);
    if (!app::UrlComponents::parse(params.url)) {
        LogError("Invalid URL for bloom filter data: " + params.url);
        return std::nullopt;
    }
    // The bit array streams into a temporary file beside the data file; only a whole,
    // successful answer replaces the file the main program and the system read.
    const auto dataFile = fileStorage_->fileURL(kPrefilterDataFileName, std::nullopt);
    files::AtomicFileWriter writer;
    // A failed open does not end the call here: the error is kept and reported further down, once
    // the answer itself has proved good.
    std::error_code writeError = writer.open(dataFile);
    int64_t received = 0;
    URLRequest dataRequest;
    dataRequest.url = params.url;
    // The bit array can be large: a slow link may take long, only a silent one fails.
    dataRequest.idleTimeout = kDownloadIdleLimit;
    URLSession::stream(
        dataRequest,
        [&](std::string_view bytes) {
            received += static_cast<int64_t>(bytes.size());
            // After the first write error the remaining bytes are counted but no longer written,
            // so the error logged later is the first one.
            if (!writeError) writeError = writer.append(bytes);
            return true;
        },
        response, error);
    // Only a transport error or a missing response ends the call here. A response with a bad
    // status passes on, so that its byte count and status are logged before the second check turns
    // it down; this check also makes reading response->statusCode below valid.
    if (auto failure = failureOf(response, error); failure && (error || !response)) {
        LogError("Failed to fetch or parse bloom filter params: " + *failure);
        return std::nullopt;
    }
    LogInfo(fmt::format("Downloaded bloom filter data: {} bytes", received));
    LogInfo(fmt::format("HTTP response status: {}", response->statusCode));
    // The bytes of an error page have already gone to the writer by now. Returning before commit()
    // keeps them out of the data file.
    if (auto failure = failureOf(response, error)) {
        LogError("Failed to fetch or parse bloom filter params: " + *failure);
        return std::nullopt;
    }
    // writeError gathers the outcome of open, append and commit. The commit is tried only when the
    // first two succeeded, so a partly written bit array does not replace the old one.
    if (!writeError) writeError = writer.commit();
    if (writeError) {
        LogError(fmt::format("Can't save data to {}: {}", dataFile.string(), writeError.message()));
        LogError("Failed to write prefilter file to shared container");
        return std::nullopt;
    }

    LogInfo("Bloom filter data written to shared container at " + dataFile.string());
    saveBloomMetadata(params.rulesCount, params.timeUpdated, params.tag);
    // The values follow the member order of URLFilterPrefilter. The bit count and the hash count
    // are both integers, so swapping them would still compile.
    URLFilterPrefilter prefilter{params.tag, params.numberOfBits, params.numberOfHashes, params.murmurSeed, dataFile};
    LogInfo("Prefilter created successfully with tag " + params.tag);
    return prefilter;
}

// Zero or negative values are logged and skipped without failing the fetch: with rulesCount 0 the
// caller still returns its prefilter, and the previous record stays.
void URLFilterControlProvider::saveBloomMetadata(int64_t rulesCount, int64_t timeUpdated, const std::string& tag) {
    if (rulesCount <= 0 || timeUpdated <= 0) {
        LogError(fmt::format("Skipping bloom metadata with invalid values: rulesCount={}, timeUpdated={}", rulesCount,
                             timeUpdated));
        return;
    }
    app::URLFilterBloomMetadata metadata;
    metadata.rulesCount = rulesCount;
    // The document's whole seconds are passed on as a duration with no offset applied here.
    metadata.timeUpdated = app::URLFilterDate(std::chrono::duration<double>(static_cast<double>(timeUpdated)));
    metadata.tag = tag;
    bloomMetadataStorage_->save(metadata);
    LogInfo(fmt::format("Bloom metadata persisted: rulesCount={}, timeUpdated={}", rulesCount, timeUpdated));
}

}  // namespace tessiva::urlfilter
