#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flm/library/Catalogue.h"
#include "flm/library/Database.h"
#include "flm/library/FilterListLoader.h"
#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm::library {

namespace pb = ::filter_list_manager;

// What a custom filter is created from.
struct NewCustomFilter {
    std::string downloadUrl;
    bool trusted = false;
    bool enabled = true;
    std::optional<std::string> title;
    std::optional<std::string> description;
    int64_t lastDownloadTime = 0;
    // The addresses of this computer or its network that the user chose for it.
    std::vector<std::string> ownLocalAddresses;
};

// A filter the updater is to fetch.
struct UpdateCandidate {
    int32_t id = 0;
    std::string url;
    bool isCustom = false;
    std::vector<std::string> ownLocalAddresses;
};

struct UpdateSelection {
    std::optional<std::set<int32_t>> ids;  // none: every filter
    bool ignoreExpiration = false;
    bool ignoreStatus = false;
    int64_t now = 0;
    int64_t defaultExpires = 0;
    bool ignoreExpiresForLocalUrls = false;
};

// The filter database. Every public call takes the store's lock, so one store may
// be used from many threads; every write is one transaction.
class Store {
public:
    Store(const std::string& path, Database::Options options, bool liftUp);

    void liftUp();
    std::optional<int32_t> version();
    const std::string& path() const { return db_.path(); }
    void setLocale(const std::string& locale);

    std::vector<pb::StoredFilterMetadata> filters();
    std::optional<pb::StoredFilterMetadata> filter(int32_t id);
    std::optional<pb::FullFilterList> fullFilter(int32_t id);
    std::vector<pb::FilterGroup> groups();
    std::vector<pb::FilterTag> tags();

    struct RulesText {
        std::string rules;
        std::string disabled;
        int32_t count = 0;
    };
    std::optional<RulesText> rules(int32_t id);
    std::vector<pb::ActiveRulesInfoRaw> activeRules(const std::set<int32_t>& filterBy);
    std::vector<pb::RulesCountByFilter> rulesCounts(const std::vector<int32_t>& ids);

    int64_t setEnabled(const std::vector<int32_t>& ids, bool enabled);
    int64_t setInstalled(const std::vector<int32_t>& ids, bool installed);
    int64_t deleteCustom(const std::vector<int32_t>& ids);
    void saveRules(const pb::FilterListRules& rules);
    void saveDisabledRules(int32_t id, const std::vector<std::string>& disabled);
    bool updateCustomMetadata(int32_t id, const std::string& title, bool trusted);
    pb::FullFilterList insertCustom(const NewCustomFilter& filter, const LoadedFilterList& list, int64_t now);

    std::vector<UpdateCandidate> updateCandidates(const UpdateSelection& selection);
    // Stores a freshly downloaded list; the record when its rules changed, none when
    // they did not (only the download time moves) or the filter is gone.
    std::optional<pb::FullFilterList> applyDownload(int32_t id, const LoadedFilterList& list, int64_t now);
    // The includes of a list's last download; none for a list last downloaded before they
    // were kept.
    std::optional<IncludeCopies> includeCopies(int32_t id);

    pb::PullMetadataResult applyCatalogue(const Catalogue& catalogue, const Localisations& localisations);

private:
    std::vector<pb::StoredFilterMetadata> selectFilters(const char* where, int64_t id);
    void localise(pb::StoredFilterMetadata& filter);
    void requireFilter(int32_t id);
    void writeRules(int32_t id, const std::string& text, int32_t count);
    void writeIncludes(int32_t id, const LoadedFilterList& list);
    void writeCatalogueFilter(const CatalogueFilter& f, bool insert);

    std::mutex mutex_;
    Database db_;
    std::string language_;  // "de"
    std::string locale_;    // "de_at"
};

}  // namespace tessiva::flm::library
