#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flm/library/Downloader.h"
#include "flm/library/Store.h"
#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm::library {

// One filter-list manager: what a handle of the C interface stands for. Every
// method takes the encoded request of its method id and returns the encoded
// response; failures are thrown as FlmError. Safe to call from many threads.
class Manager {
public:
    struct Options {
        Database::Options database;
        std::shared_ptr<Downloader> downloader;  // libcurl when empty
        std::function<int64_t()> now;            // seconds since 1970; the system clock when empty
    };

    // Lists that declare no expiry, with none in the configuration either.
    static constexpr int64_t kDefaultExpiresSeconds = 86400;

    explicit Manager(const pb::Configuration& configuration, Options options = {});

    std::string call(int32_t method, std::string_view request);

    static pb::Configuration defaultConfiguration();
    static std::string databaseFileName(pb::FilterListType type);

    Store& store() { return *store_; }

private:
    std::string installCustomFilterList(std::string_view request);
    std::string installCustomFilterFromString(std::string_view request);
    std::string fetchMetadata(std::string_view request, bool withBody);
    std::string pullMetadata();
    std::string saveRulesToFile(std::string_view request);
    pb::UpdateResult update(UpdateSelection selection, int32_t looseTimeoutSeconds);

    // How far a list's http(s) fetches (the list, its includes, each redirect) may reach: a
    // catalogue list where the product's configuration leads; a custom list public
    // addresses only, but for its own address when the user chose it on this computer or
    // its network (`own`).
    struct Reach {
        bool configured = false;
        std::optional<DownloadOptions::OwnAddress> own;
    };
    static Reach configuredReach() { return {true, std::nullopt}; }

    // What a typed list's own address led to when the user last checked it.
    struct CheckedAddress {
        std::string url;
        std::vector<std::string> localAddresses;
    };
    void rememberCheck(const std::string& url, std::vector<std::string> localAddresses);
    std::optional<std::vector<std::string>> checkedLocalAddresses(const std::string& url);

    DownloadOptions downloadOptions(bool allowFiles) const;
    LoadedFilterList loadList(const std::string& url, bool allowFiles, std::chrono::milliseconds timeout,
                              const Reach& reach, const IncludeCopies& previous = {});
    int64_t now() const;

    const pb::Configuration config_;
    Options options_;
    std::set<std::string> conditionNames_;
    std::unique_ptr<Store> store_;
    mutable std::mutex settingsMutex_;  // the proxy settings
    ProxyMode proxyMode_;
    std::string customProxy_;
    std::mutex updateMutex_;  // one update pass at a time
    std::mutex checksMutex_;
    std::deque<CheckedAddress> checks_;  // the latest last
};

}  // namespace tessiva::flm::library
