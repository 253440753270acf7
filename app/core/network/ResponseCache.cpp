/*
 * Keeps HTTP answers by URL in a small memory queue and in one file per URL on disk. A lookup
 * tries memory, then the file; a store writes both and then deletes old files until the folder
 * fits its limit. Freshness is not saved as such but worked out from the stored headers and the
 * time of storing, so both ways of loading an entry judge it alike. One mutex covers the memory
 * queue and the file access of lookup and store.
 */
#include "app/core/network/ResponseCache.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/paths/AtomicFile.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"
#include "shared/strings/Sha1.h"

namespace tessiva::app {

namespace fs = std::filesystem;

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

struct Directives {
    bool noStore = false;
    bool noCache = false;
    std::optional<std::chrono::seconds> maxAge;
};

// Splits the header at commas and compares each trimmed, lower-case item. "No-Store, max-age=600"
// gives noStore and a maxAge of 600 seconds; unknown items are skipped.
Directives cacheControl(const std::map<std::string, std::string>& headers) {
    Directives out;
    const auto value = headerValue(headers, "Cache-Control");
    if (!value) return out;
    std::string text = lowered(*value);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        // For a blank item both searches return npos: the first erase then removes everything, and
        // npos + 1 wraps to 0, so the second is harmless.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item == "no-store") out.noStore = true;
        if (item == "no-cache") out.noCache = true;
        if (item.starts_with("max-age=")) {
            try {
                // The prefix "max-age=" is 8 characters long. Text that is no number, or one out
                // of range for long long, throws and leaves maxAge unset, as a negative number
                // does.
                const long long seconds = std::stoll(item.substr(8));
                if (seconds >= 0) out.maxAge = std::chrono::seconds(seconds);
            } catch (const std::exception&) {
            }
        }
        // When no comma is left, end is the text size, so start moves past it and the loop stops.
        start = end + 1;
    }
    return out;
}

}  // namespace

// The map orders keys by case, so a direct find would miss "etag" when asked for "ETag". The scan
// returns the first match in map order.
std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers, std::string_view name) {
    const std::string wanted = lowered(name);
    for (const auto& [key, value] : headers) {
        if (lowered(key) == wanted) return value;
    }
    return std::nullopt;
}

bool ResponseCache::Entry::isFresh(Clock::time_point now) const {
    // An entry without max-age is never fresh. One stored at 12:00:00 with 600 seconds is fresh up
    // to, but not including, 12:10:00. The last test rejects entries dated in the future, as
    // happens when the system clock is set back.
    return !mustRevalidate && maxAge && now < storedAt + *maxAge && now >= storedAt;
}

ResponseCache::ResponseCache(fs::path directory, size_t memoryCapacity, size_t diskCapacity)
    : directory_(std::move(directory)), memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity) {}

// Entries are found by URL alone, so an answer that depends on who asks must stay out: another
// caller with the same URL would receive it.
bool ResponseCache::appliesTo(const NetworkRequest& request) {
    if (request.cachePolicy != RequestCachePolicy::useProtocolCachePolicy) return false;
    if (request.request.method != "GET") return false;
    for (const auto& [name, value] : request.request.headers) {
        const std::string key = lowered(name);
        if (key == "authorization" || key == "cookie") return false;
    }
    return true;
}

bool ResponseCache::isStorable(const NetworkResponse& response) {
    if (response.statusCode != 200) return false;
    if (headerValue(response.headers, "Set-Cookie")) return false;
    const Directives directives = cacheControl(response.headers);
    if (directives.noStore) return false;
    // Tests whether max-age is present, not its size: "max-age=0" is stored though it is never
    // fresh. "no-cache" does not prevent storing either; it only forces revalidation later.
    return directives.maxAge || headerValue(response.headers, "ETag") || headerValue(response.headers, "Last-Modified");
}

// Sends both validators when the entry has both. With neither the result is empty and the request
// goes out unconditionally.
std::vector<std::pair<std::string, std::string>> ResponseCache::validators(const Entry& entry) {
    std::vector<std::pair<std::string, std::string>> out;
    if (auto tag = headerValue(entry.response.headers, "ETag")) out.emplace_back("If-None-Match", *tag);
    if (auto modified = headerValue(entry.response.headers, "Last-Modified")) out.emplace_back("If-Modified-Since", *modified);
    return out;
}

fs::path ResponseCache::fileFor(const std::string& url) const { return directory_ / sha1(url); }

// Returns a copy, stale entries included; the caller decides with isFresh. An entry read from disk
// is not put back into memory.
std::optional<ResponseCache::Entry> ResponseCache::lookup(const std::string& url) {
    std::lock_guard guard(mutex_);
    for (auto it = memory_.rbegin(); it != memory_.rend(); ++it) {
        if (it->first == url) return it->second;
    }
    std::ifstream in(fileFor(url), std::ios::binary);
    if (!in) return std::nullopt;
    std::string metaLine;
    // The first line is the JSON description and the rest is the body, byte for byte. JSON escapes
    // line breaks inside strings, so the first one in the file always ends the description.
    if (!std::getline(in, metaLine)) return std::nullopt;
    std::ostringstream body;
    body << in.rdbuf();
    try {
        const auto meta = nlohmann::json::parse(metaLine);
        // The file name is only a digest of the URL, so the full URL is compared as well and a
        // clash counts as a miss.
        if (meta.at("url").get<std::string>() != url) return std::nullopt;
        Entry entry;
        entry.response.statusCode = meta.at("status").get<long>();
        entry.response.headers = meta.at("headers").get<std::map<std::string, std::string>>();
        entry.response.body = body.str();
        entry.storedAt = Clock::time_point(std::chrono::milliseconds(meta.at("storedAt").get<int64_t>()));
        const Directives directives = cacheControl(entry.response.headers);
        entry.maxAge = directives.maxAge;
        entry.mustRevalidate = directives.noCache;
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable entry is a miss; the next store replaces it
    }
}

void ResponseCache::store(const std::string& url, const NetworkResponse& response, Clock::time_point now) {
    Entry entry{response, now, std::nullopt, false};
    const Directives directives = cacheControl(response.headers);
    entry.maxAge = directives.maxAge;
    entry.mustRevalidate = directives.noCache;
    const nlohmann::json meta = {
        {"url", url},
        {"status", response.statusCode},
        {"headers", response.headers},
        {"storedAt", std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()}};
    std::string bytes;
    try {
        // Built before the lock is taken and before memory changes, so an answer that cannot be
        // serialised enters neither place.
        bytes = meta.dump() + "\n" + response.body;
    } catch (const std::exception&) {
        return;  // header bytes that are not UTF-8 are not kept
    }
    std::lock_guard guard(mutex_);
    // Memory is updated first, so the entry is usable in this process even if the disk steps below
    // give up.
    rememberInMemory(url, entry);
    if (bytes.size() > diskCapacity_) return;
    if (platform::ensurePrivateDirectory(directory_)) return;
    if (auto error = platform::writeFileAtomically(fileFor(url), bytes)) {
        LogDebug(fmt::format("Response cache write failed: {}", error.message()));
        return;
    }
    trimDisk(fileFor(url));
}

// Expects mutex_ to be held. The old entry for the URL goes first, so an answer too big for memory
// does not leave an outdated one behind.
void ResponseCache::rememberInMemory(const std::string& url, const Entry& entry) {
    for (auto it = memory_.begin(); it != memory_.end(); ++it) {
        if (it->first == url) {
            memoryBytes_ -= it->second.response.body.size();
            memory_.erase(it);
            break;
        }
    }
    const size_t size = entry.response.body.size();
    if (size > memoryCapacity_) return;
    // Drops the oldest until the new body fits; only body sizes count. With a limit of 16384 and
    // bodies of 10000 and 5000, adding 4000 would make 19000, so the 10000 goes and 9000 remain.
    while (!memory_.empty() && memoryBytes_ + size > memoryCapacity_) {
        memoryBytes_ -= memory_.front().second.response.body.size();
        memory_.pop_front();
    }
    memory_.emplace_back(url, entry);
    memoryBytes_ += size;
}

// Called by store with mutex_ held. The kept file counts towards the total but is not a candidate
// for removal, so a new entry cannot evict itself.
void ResponseCache::trimDisk(const fs::path& keep) {
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, fs::directory_entry>> files;
    uintmax_t total = 0;
    for (const auto& item : fs::directory_iterator(directory_, error)) {
        if (!item.is_regular_file(error)) continue;
        if (item.path() == keep) {
            total += item.file_size(error);
            continue;  // the entry just written stays
        }
        total += item.file_size(error);
        files.emplace_back(item.last_write_time(error), item);
    }
    if (total <= diskCapacity_) return;
    // Oldest write time first. With a limit of 10000000 and three files of 4000000, removing one
    // brings the total to 8000000 and the loop stops.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, item] : files) {
        if (total <= diskCapacity_) break;
        total -= item.file_size(error);
        fs::remove(item.path(), error);
    }
}

}  // namespace tessiva::app
