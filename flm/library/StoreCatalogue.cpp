// Applying a catalogue: new, changed, moved and removed filters, groups, tags and
// localisations, in one transaction.
#include <algorithm>

#include "flm/library/Constants.h"
#include "flm/library/Store.h"

namespace tessiva::flm::library {

namespace {

// Builds the text kept in the languages column. Commas separate the entries, so one that contains
// a comma would read back as two languages; it is skipped, as is an empty one. {"en", "", "de,at",
// "fr"} gives "en,fr", and an empty list gives "".
std::string joinLanguages(const std::vector<std::string>& languages) {
    std::string out;
    for (const auto& l : languages) {
        if (l.empty() || l.find(',') != std::string::npos) continue;
        if (!out.empty()) out.push_back(',');
        out += l;
    }
    return out;
}


}  // namespace

// Runs inside applyCatalogue's transaction and takes no lock of its own: the caller already holds
// mutex_, and locking a std::mutex twice on one thread is undefined. `insert` must be true when
// the id has no row yet. The UPDATE runs either way, filling the columns the INSERT leaves out; a
// column it doesn't name keeps its value, which is how an existing filter retains its other data.
void Store::writeCatalogueFilter(const CatalogueFilter& f, bool insert) {
    if (insert) {
        Statement st(db_,
                     "INSERT INTO filter(filter_id, group_id, title, version, time_updated) VALUES (?1, ?2, ?3, ?4, ?5)");
        st.bind(1, f.id).bind(2, f.groupId).bind(3, f.name).bind(4, f.version).bind(5, f.timeUpdated).run();
    }
    // The list's own version and time win once it has been downloaded.
    Statement st(db_,
                 "UPDATE filter SET group_id = ?2, title = ?3, description = ?4, display_number = ?5, download_url = ?6, "
                 "subscription_url = ?7, homepage = ?8, license = ?9, expires = ?10, languages = ?11, is_trusted = ?12, "
                 "version = CASE WHEN last_download_time = 0 THEN ?13 ELSE version END, "
                 "time_updated = CASE WHEN last_download_time = 0 THEN ?14 ELSE time_updated END WHERE filter_id = ?1");
    st.bind(1, f.id)
        .bind(2, f.groupId)
        .bind(3, f.name)
        .bind(4, f.description)
        .bind(5, f.displayNumber)
        .bind(6, f.downloadUrl)
        .bind(7, f.subscriptionUrl)
        .bind(8, f.homepage)
        .bind(9, f.license)
        .bind(10, f.expires)
        .bind(11, joinLanguages(f.languages))
        .bind(12, f.trusted)
        .bind(13, f.version)
        .bind(14, f.timeUpdated)
        .run();
    // The old links go first, so a tag the catalogue no longer gives this filter disappears with
    // them.
    Statement clear(db_, "DELETE FROM filter_tag_link WHERE filter_id = ?1");
    clear.bind(1, f.id).run();
    Statement link(db_, "INSERT OR IGNORE INTO filter_tag_link(filter_id, tag_id) VALUES (?1, ?2)");
    for (int32_t tag : f.tags) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        link.reset();
        link.bind(1, f.id).bind(2, tag).run();
    }
}

// Works by comparing the stored catalogue ids with the incoming ones. With {2, 3} stored and {2,
// 4} incoming, 2 is rewritten in place, 4 is added and 3 removed. The result names added, moved
// and removed filters; one updated in place isn't reported. Nothing is committed before the last
// step.
pb::PullMetadataResult Store::applyCatalogue(const Catalogue& catalogue, const Localisations& localisations) {
    std::lock_guard lock(mutex_);
    pb::PullMetadataResult result;
    Transaction tx(db_);

    // Custom filters and the user rules are left out here, so the removal loop below can't take
    // them for filters the catalogue dropped.
    std::set<int32_t> stored;
    {
        Statement st(db_, "SELECT filter_id FROM filter WHERE is_custom = 0 AND filter_id <> ?1");
        st.bind(1, kUserRulesFilterId);
        while (st.step()) stored.insert(st.int32(0));
    }

    // Groups are written before the filters that refer to them, and dropped ones are deleted after
    // the filters have their new group ids.
    Statement upsertGroup(db_,
                          "INSERT INTO filter_group(group_id, name, display_number) VALUES (?1, ?2, ?3) ON "
                          "CONFLICT(group_id) DO UPDATE SET name = excluded.name, display_number = "
                          "excluded.display_number");
    std::set<int32_t> groupIds{kCustomGroupId};
    for (const auto& g : catalogue.groups) {
        // A catalogue entry can't rename or reorder the group reserved for custom filters.
        if (g.id == kCustomGroupId) continue;
        upsertGroup.reset();
        upsertGroup.bind(1, g.id).bind(2, g.name).bind(3, g.displayNumber).run();
        groupIds.insert(g.id);
    }
    db_.exec("DELETE FROM filter_tag");
    Statement insertTag(db_, "INSERT INTO filter_tag(tag_id, keyword) VALUES (?1, ?2)");
    for (const auto& t : catalogue.tags) {
        insertTag.reset();
        insertTag.bind(1, t.id).bind(2, t.keyword).run();
    }

    // Ids written in this run. The removal loop spares them, and a former id found here already
    // belongs to another entry and isn't moved.
    std::set<int32_t> kept;
    for (const auto& f : catalogue.filters) {
        if (stored.count(f.id)) {
            writeCatalogueFilter(f, false);
            kept.insert(f.id);
            continue;
        }
        // A filter listed under a new id keeps its state and rules.
        auto former = std::find_if(f.formerIds.begin(), f.formerIds.end(),
                                   [&](int32_t old) { return stored.count(old) && !kept.count(old); });
        if (former != f.formerIds.end()) {
            // With 3 stored and an entry 7 whose former ids hold 3, the row itself becomes 7, and
            // the ordinary update then follows.
            Statement move(db_, "UPDATE filter SET filter_id = ?2 WHERE filter_id = ?1");
            move.bind(1, *former).bind(2, f.id).run();
            // The old id must leave the set, or it would also be reported as removed and could be
            // claimed by a later entry.
            stored.erase(*former);
            writeCatalogueFilter(f, false);
            kept.insert(f.id);
            auto* moved = result.add_moved_filters();
            moved->set_previous_id(*former);
            moved->set_new_id(f.id);
            continue;
        }
        writeCatalogueFilter(f, true);
        kept.insert(f.id);
        result.add_added_filters(f.id);
    }
    Statement remove(db_, "DELETE FROM filter WHERE filter_id = ?1");
    for (int32_t id : stored) {
        if (kept.count(id)) continue;
        remove.reset();
        remove.bind(1, id).run();
        result.add_removed_filters(id);
    }
    {
        // Groups the catalogue dropped go; the custom group stays.
        Statement groups(db_, "SELECT group_id FROM filter_group");
        // The ids are collected first, so no row is deleted from the table while the SELECT is
        // still stepping through it.
        std::vector<int32_t> stale;
        while (groups.step())
            if (!groupIds.count(groups.int32(0))) stale.push_back(groups.int32(0));
        Statement drop(db_, "DELETE FROM filter_group WHERE group_id = ?1");
        for (int32_t id : stale) {
            drop.reset();
            drop.bind(1, id).run();
        }
    }
    db_.exec("DELETE FROM localisation");
    Statement loc(db_, "INSERT OR REPLACE INTO localisation(kind, entity_id, lang, name, description) VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const auto& [kind, entities] : localisations)
        for (const auto& [id, languages] : entities)
            for (const auto& [language, text] : languages) {
                loc.reset();
                loc.bind(1, kind).bind(2, id).bind(3, normaliseLocale(language)).bind(4, text.name).bind(5, text.description).run();
            }
    tx.commit();
    return result;
}


}  // namespace tessiva::flm::library
