/*
 * Keeps filters, their rule texts and the copies of their includes in one SQLite database, and
 * turns rows into protobuf messages. Public methods take mutex_ for their database work, while the
 * private helpers they share (selectFilters, localise, requireFilter, writeRules, writeIncludes)
 * expect the caller to hold it already. Changes that span several statements run in a Transaction
 * and count only once commit is reached. An update takes two separate calls: updateCandidates
 * picks what is due, and applyDownload stores the result later, when the filter may already be
 * gone.
 */
#include "flm/library/Store.h"

#include <algorithm>
#include <limits>
#include <map>

#include "flm/library/Constants.h"
#include "flm/library/Error.h"
#include "flm/library/FilterText.h"
#include "flm/library/OwnAddresses.h"
#include "flm/library/Schema.h"
#include "flm/library/Url.h"

namespace tessiva::flm::library {

namespace {

// readFilter reads these columns by position, 0 to 19, so a column added or moved here needs the
// same change there. The trailing space lets selectFilters append its WHERE clause.
constexpr const char* kFilterColumns =
    "SELECT filter_id, group_id, time_updated, last_download_time, title, description, version, display_number, "
    "download_url, subscription_url, expires, is_trusted, is_custom, is_enabled, is_installed, homepage, license, "
    "checksum, languages, include_problem FROM filter ";

pb::StoredFilterMetadata readFilter(const Statement& st) {
    pb::StoredFilterMetadata f;
    f.set_id(st.int32(0));
    f.set_group_id(st.int32(1));
    f.set_time_updated(st.int64(2));
    f.set_last_download_time(st.int64(3));
    f.set_title(st.text(4));
    f.set_description(st.text(5));
    f.set_version(st.text(6));
    f.set_display_number(st.int32(7));
    f.set_download_url(st.text(8));
    f.set_subscription_url(st.text(9));
    f.set_expires(st.int32(10));
    f.set_is_trusted(st.boolean(11));
    f.set_is_custom(st.boolean(12));
    f.set_is_enabled(st.boolean(13));
    f.set_is_installed(st.boolean(14));
    f.set_homepage(st.text(15));
    f.set_license(st.text(16));
    f.set_checksum(st.text(17));
    const std::string languages = st.text(18);
    // Languages are stored as one comma-separated text; empty pieces are skipped, so "en,,de"
    // gives "en" and "de".
    size_t start = 0;
    while (start < languages.size()) {
        size_t comma = languages.find(',', start);
        if (comma == std::string::npos) comma = languages.size();
        if (comma > start) f.add_languages(languages.substr(start, comma - start));
        start = comma + 1;
    }
    f.set_include_problem(st.text(19));
    return f;
}

// One line per include that could not be fetched: "<URL>: <error>".
std::string includeProblem(const LoadedFilterList& list) {
    // Stays empty when no include failed, so storing the result also clears the problem left by an
    // earlier update.
    std::string problem;
    for (const auto& failure : list.includeFailures)
        problem += (problem.empty() ? "" : "\n") + failure.url + ": " + failure.message +
                   (failure.keptPreviousCopy ? " (its previous copy is kept)" : "");
    return problem;
}

pb::FullFilterList toFull(const pb::StoredFilterMetadata& stored) {
    pb::FullFilterList full;
    full.set_id(stored.id());
    full.set_group_id(stored.group_id());
    full.set_time_updated(stored.time_updated());
    full.set_last_download_time(stored.last_download_time());
    full.set_title(stored.title());
    full.set_description(stored.description());
    full.set_version(stored.version());
    full.set_display_number(stored.display_number());
    full.set_download_url(stored.download_url());
    full.set_subscription_url(stored.subscription_url());
    *full.mutable_tags() = stored.tags();
    full.set_expires(stored.expires());
    full.set_is_trusted(stored.is_trusted());
    full.set_is_custom(stored.is_custom());
    full.set_is_enabled(stored.is_enabled());
    full.set_is_installed(stored.is_installed());
    full.set_homepage(stored.homepage());
    full.set_license(stored.license());
    full.set_checksum(stored.checksum());
    full.set_include_problem(stored.include_problem());
    *full.mutable_languages() = stored.languages();
    return full;
}

void addLines(google::protobuf::RepeatedPtrField<std::string>* out, std::string_view text) {
    // The lines are views into `text`, which callers pass as a temporary, so each is copied into
    // the message.
    for (std::string_view line : splitLines(text)) out->Add(std::string(line));
}

}  // namespace

// SQLite reports user version 0 for a new file, which is how one is recognised. An older database
// opened without liftUpNow keeps its layout until liftUp is called.
Store::Store(const std::string& path, Database::Options options, bool liftUpNow) : db_(path, options) {
    // A new file gets its layout at once; an existing one only when asked to.
    if (liftUpNow || db_.userVersion() == 0) liftUpSchema(db_);
}

void Store::liftUp() {
    std::lock_guard lock(mutex_);
    liftUpSchema(db_);
}

std::optional<int32_t> Store::version() {
    std::lock_guard lock(mutex_);
    return db_.userVersion();
}

void Store::setLocale(const std::string& locale) {
    std::lock_guard lock(mutex_);
    locale_ = normaliseLocale(locale);
    // "pt_BR" gives the language "pt"; without an underscore find returns npos and the language
    // equals the whole locale.
    language_ = locale_.substr(0, locale_.find('_'));
}

// Shared by the single and the full listing. `where` is either empty, for all filters, or a clause
// with the placeholder ?1, to which `id` is bound; with an empty one `id` is ignored. Since
// `where` is pasted into the SQL, it must be fixed text and never carry a value itself.
std::vector<pb::StoredFilterMetadata> Store::selectFilters(const char* where, int64_t id) {
    const std::string sql = std::string(kFilterColumns) + where + " ORDER BY filter_id";
    Statement st(db_, sql.c_str());
    if (where[0] != '\0') st.bind(1, id);
    std::vector<pb::StoredFilterMetadata> out;
    std::map<int32_t, size_t> index;
    while (st.step()) {
        index[st.int32(0)] = out.size();
        out.push_back(readFilter(st));
    }
    if (out.empty()) return out;
    // Tags come from a second query, because joining them to the first would repeat a filter's row
    // for each tag. `index` maps a filter id to its place in `out`, so each tag row finds its
    // message.
    const std::string tagSql = std::string(
                                   "SELECT l.filter_id, t.tag_id, t.keyword FROM filter_tag_link l JOIN filter_tag t "
                                   "ON t.tag_id = l.tag_id ") +
                               (where[0] != '\0' ? "WHERE l.filter_id = ?1 " : "") + "ORDER BY l.filter_id, t.tag_id";
    Statement tags(db_, tagSql.c_str());
    if (where[0] != '\0') tags.bind(1, id);
    while (tags.step()) {
        auto it = index.find(tags.int32(0));
        if (it == index.end()) continue;
        auto* tag = out[it->second].add_tags();
        tag->set_id(tags.int32(1));
        tag->set_keyword(tags.text(2));
    }
    for (auto& f : out) localise(f);
    return out;
}

void Store::localise(pb::StoredFilterMetadata& filter) {
    if (language_.empty()) return;
    // The comparison lang = ?2 is 1 for the exact locale and 0 for the bare language, so
    // descending order prefers "pt_BR" to "pt". Only that one row is used: where its name or
    // description is empty, the filter's own text stays.
    Statement st(db_,
                 "SELECT name, description FROM localisation WHERE kind = 'filter' AND entity_id = ?1 "
                 "AND lang IN (?2, ?3) ORDER BY lang = ?2 DESC LIMIT 1");
    st.bind(1, filter.id()).bind(2, locale_).bind(3, language_);
    if (!st.step()) return;
    if (const auto name = st.text(0); !name.empty()) filter.set_title(name);
    if (const auto description = st.text(1); !description.empty()) filter.set_description(description);
}

std::vector<pb::StoredFilterMetadata> Store::filters() {
    std::lock_guard lock(mutex_);
    return selectFilters("", 0);
}

std::optional<pb::StoredFilterMetadata> Store::filter(int32_t id) {
    std::lock_guard lock(mutex_);
    auto rows = selectFilters("WHERE filter_id = ?1", id);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::optional<pb::FullFilterList> Store::fullFilter(int32_t id) {
    std::lock_guard lock(mutex_);
    auto rows = selectFilters("WHERE filter_id = ?1", id);
    if (rows.empty()) return std::nullopt;
    pb::FullFilterList full = toFull(rows.front());
    auto* rules = full.mutable_rules();
    rules->set_filter_id(id);
    Statement st(db_,
                 "SELECT r.text, r.rules_count, d.text FROM filter f LEFT JOIN rules r ON r.filter_id = f.filter_id "
                 "LEFT JOIN disabled_rules d ON d.filter_id = f.filter_id WHERE f.filter_id = ?1");
    st.bind(1, id);
    if (st.step()) {
        addLines(rules->mutable_rules(), st.text(0));
        rules->set_rules_count(st.int32(1));
        addLines(rules->mutable_disabled_rules(), st.text(2));
    }
    return full;
}

std::vector<pb::FilterGroup> Store::groups() {
    std::lock_guard lock(mutex_);
    std::vector<pb::FilterGroup> out;
    // Empty names are excluded inside the subquery, so an empty "pt_BR" name falls back to the
    // "pt" one, and then to the group's own name through COALESCE.
    Statement st(db_,
                 "SELECT g.group_id, COALESCE((SELECT name FROM localisation WHERE kind = 'group' AND entity_id = "
                 "g.group_id AND lang IN (?1, ?2) AND name <> '' ORDER BY lang = ?1 DESC LIMIT 1), g.name), "
                 "g.display_number FROM filter_group g ORDER BY g.display_number, g.group_id");
    st.bind(1, locale_).bind(2, language_);
    while (st.step()) {
        pb::FilterGroup g;
        g.set_id(st.int32(0));
        g.set_name(st.text(1));
        g.set_display_number(st.int32(2));
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<pb::FilterTag> Store::tags() {
    std::lock_guard lock(mutex_);
    std::vector<pb::FilterTag> out;
    Statement st(db_, "SELECT tag_id, keyword FROM filter_tag ORDER BY tag_id");
    while (st.step()) {
        pb::FilterTag t;
        t.set_id(st.int32(0));
        t.set_keyword(st.text(1));
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<Store::RulesText> Store::rules(int32_t id) {
    std::lock_guard lock(mutex_);
    // Starting from filter with LEFT JOINs separates two cases: an unknown id gives no row and
    // nullopt, while a filter without stored rules gives empty texts and a count of 0.
    Statement st(db_,
                 "SELECT COALESCE(r.text, ''), COALESCE(r.rules_count, 0), COALESCE(d.text, '') FROM filter f "
                 "LEFT JOIN rules r ON r.filter_id = f.filter_id LEFT JOIN disabled_rules d ON d.filter_id = "
                 "f.filter_id WHERE f.filter_id = ?1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    // The disabled text (column 2) goes before the count (column 1), unlike the order in the
    // query.
    return RulesText{st.text(0), st.text(2), st.int32(1)};
}

std::vector<pb::ActiveRulesInfoRaw> Store::activeRules(const std::set<int32_t>& filterBy) {
    std::lock_guard lock(mutex_);
    std::vector<pb::ActiveRulesInfoRaw> out;
    // The user-rules filter needs its own condition: the schema creates it with is_installed 0 and
    // setInstalled skips it, so it would otherwise be left out. It still has to be enabled like
    // the others.
    Statement st(db_,
                 "SELECT f.filter_id, f.group_id, f.is_trusted, COALESCE(r.text, ''), COALESCE(d.text, '') FROM filter f "
                 "LEFT JOIN rules r ON r.filter_id = f.filter_id LEFT JOIN disabled_rules d ON d.filter_id = "
                 "f.filter_id WHERE f.is_enabled = 1 AND (f.is_installed = 1 OR f.is_custom = 1 OR f.filter_id = ?1) "
                 "ORDER BY f.filter_id");
    st.bind(1, kUserRulesFilterId);
    while (st.step()) {
        const int32_t id = st.int32(0);
        // An empty filterBy means no restriction, not an empty result.
        if (!filterBy.empty() && !filterBy.count(id)) continue;
        const std::string text = st.text(3);
        const std::string disabledText = st.text(4);
        pb::ActiveRulesInfoRaw info;
        info.set_filter_id(id);
        info.set_group_id(st.int32(1));
        info.set_is_trusted(st.boolean(2));
        info.set_rules(enabledRulesText(text, disabledText));
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<pb::RulesCountByFilter> Store::rulesCounts(const std::vector<int32_t>& ids) {
    std::lock_guard lock(mutex_);
    std::vector<pb::RulesCountByFilter> out;
    // One statement is reused for all ids and must be reset before SQLite accepts new bindings.
    // The result follows the order of `ids`: an unknown id is left out, and a repeated one appears
    // again.
    Statement st(db_,
                 "SELECT f.filter_id, COALESCE(r.rules_count, 0) FROM filter f LEFT JOIN rules r ON r.filter_id = "
                 "f.filter_id WHERE f.filter_id = ?1");
    for (int32_t id : ids) {
        st.reset();
        st.bind(1, id);
        if (!st.step()) continue;
        pb::RulesCountByFilter c;
        c.set_filter_id(id);
        c.set_rules_count(st.int32(1));
        out.push_back(std::move(c));
    }
    return out;
}

int64_t Store::setEnabled(const std::vector<int32_t>& ids, bool enabled) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // Rows that already have the wanted value are not matched, so the count holds real changes
    // only. Enabling {1, 1, 2} when 2 is already on returns 1, as the second 1 finds nothing to
    // change.
    Statement st(db_, "UPDATE filter SET is_enabled = ?1 WHERE filter_id = ?2 AND is_enabled <> ?1");
    int64_t count = 0;
    for (int32_t id : ids) {
        st.reset();
        st.bind(1, enabled).bind(2, id).run();
        count += db_.changes();
    }
    tx.commit();
    return count;
}

int64_t Store::setInstalled(const std::vector<int32_t>& ids, bool installed) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // The user-rules filter is always installed.
    Statement st(db_,
                 "UPDATE filter SET is_installed = ?1 WHERE filter_id = ?2 AND is_installed <> ?1 AND filter_id <> ?3");
    int64_t count = 0;
    for (int32_t id : ids) {
        st.reset();
        st.bind(1, installed).bind(2, id).bind(3, kUserRulesFilterId).run();
        count += db_.changes();
    }
    tx.commit();
    return count;
}

int64_t Store::deleteCustom(const std::vector<int32_t>& ids) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // Ids of filters that are not custom are passed over without an error. Rules, tags and include
    // copies are not deleted here but left to the schema's ON DELETE CASCADE, and SQLite does not
    // add such rows to changes().
    Statement st(db_, "DELETE FROM filter WHERE filter_id = ?1 AND is_custom = 1 AND filter_id <> ?2");
    int64_t count = 0;
    for (int32_t id : ids) {
        st.reset();
        st.bind(1, id).bind(2, kUserRulesFilterId).run();
        count += db_.changes();
    }
    tx.commit();
    return count;
}

// Called inside the caller's transaction before its first write, so an unknown id ends in a
// not-found error with nothing changed.
void Store::requireFilter(int32_t id) {
    Statement st(db_, "SELECT 1 FROM filter WHERE filter_id = ?1");
    st.bind(1, id);
    if (!st.step()) throw errors::entityNotFound(id, "No filter with id " + std::to_string(id));
}

// Replaces the whole set, so copies of includes the list no longer has disappear. The caller must
// hold the mutex and an open transaction, or a failure between the delete and the inserts would
// lose the old copies. includes_kept is set even for a list without includes, which lets
// includeCopies tell "has none" from "never recorded".
void Store::writeIncludes(int32_t id, const LoadedFilterList& list) {
    Statement(db_, "DELETE FROM included_file WHERE filter_id = ?1").bind(1, id).run();
    Statement(db_, "UPDATE filter SET includes_kept = 1 WHERE filter_id = ?1").bind(1, id).run();
    for (const auto& [url, body] : list.includes)
        Statement(db_, "INSERT INTO included_file(filter_id, url, body) VALUES (?1, ?2, ?3)")
            .bind(1, id)
            .bind(2, url)
            .bind(3, body)
            .run();
}

std::optional<IncludeCopies> Store::includeCopies(int32_t id) {
    std::lock_guard lock(mutex_);
    Statement kept(db_, "SELECT includes_kept FROM filter WHERE filter_id = ?1");
    kept.bind(1, id);
    // An empty map means the list was stored and has no includes; nullopt means its copies were
    // never recorded, or that there is no such filter.
    if (!kept.step() || !kept.boolean(0)) return std::nullopt;
    IncludeCopies copies;
    Statement st(db_, "SELECT url, body FROM included_file WHERE filter_id = ?1");
    st.bind(1, id);
    while (st.step()) copies[st.text(0)] = st.text(1);
    return copies;
}

void Store::writeRules(int32_t id, const std::string& text, int32_t count) {
    // A filter has at most one rules row, so this inserts it the first time and overwrites it
    // later. The count is stored as given and has to belong to the same text.
    Statement st(db_,
                 "INSERT INTO rules(filter_id, text, rules_count) VALUES (?1, ?2, ?3) ON CONFLICT(filter_id) DO "
                 "UPDATE SET text = excluded.text, rules_count = excluded.rules_count");
    st.bind(1, id).bind(2, text).bind(3, count).run();
}

namespace {
void checkRuleLines(const google::protobuf::RepeatedPtrField<std::string>& lines, const char* field) {
    // Rules are stored as one text and split into lines when read, so a rule such as "a\nb" would
    // come back as two.
    for (const auto& line : lines)
        if (line.find_first_of("\r\n") != std::string::npos)
            throw errors::invalidConfiguration(std::string("A rule of ") + field + " holds a line break");
}
}  // namespace

void Store::saveRules(const pb::FilterListRules& rules) {
    // Both lists are checked before the lock and the transaction, so a bad line is refused without
    // touching the database.
    checkRuleLines(rules.rules(), "rules");
    checkRuleLines(rules.disabled_rules(), "disabled_rules");
    std::vector<std::string> lines(rules.rules().begin(), rules.rules().end());
    std::vector<std::string> disabled(rules.disabled_rules().begin(), rules.disabled_rules().end());
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    requireFilter(rules.filter_id());
    writeRules(rules.filter_id(), linesToText(lines), countRules(lines));
    // The disabled rules are replaced together with the rules; an empty list in the message clears
    // those stored before.
    Statement st(db_,
                 "INSERT INTO disabled_rules(filter_id, text) VALUES (?1, ?2) ON CONFLICT(filter_id) DO UPDATE SET "
                 "text = excluded.text");
    st.bind(1, rules.filter_id()).bind(2, linesToText(disabled)).run();
    // strftime gives the Unix time in seconds as text, which the INTEGER column converts to a
    // number. last_download_time stays as it was, because nothing was fetched.
    Statement touch(db_, "UPDATE filter SET time_updated = strftime('%s','now') WHERE filter_id = ?1");
    touch.bind(1, rules.filter_id()).run();
    tx.commit();
}

void Store::saveDisabledRules(int32_t id, const std::vector<std::string>& disabled) {
    for (const auto& line : disabled)
        if (line.find_first_of("\r\n") != std::string::npos)
            throw errors::invalidConfiguration("A disabled rule holds a line break");
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // Unlike saveRules, this leaves the rule text, its count and time_updated alone.
    requireFilter(id);
    Statement st(db_,
                 "INSERT INTO disabled_rules(filter_id, text) VALUES (?1, ?2) ON CONFLICT(filter_id) DO UPDATE SET "
                 "text = excluded.text");
    st.bind(1, id).bind(2, linesToText(disabled)).run();
    tx.commit();
}

bool Store::updateCustomMetadata(int32_t id, const std::string& title, bool trusted) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement st(db_, "UPDATE filter SET title = ?1, is_trusted = ?2 WHERE filter_id = ?3 AND is_custom = 1");
    st.bind(1, title).bind(2, trusted).bind(3, id).run();
    // SQLite counts matched rows even if the values stay the same, so this is true whenever a
    // custom filter has that id.
    const bool changed = db_.changes() > 0;
    tx.commit();
    return changed;
}

pb::FullFilterList Store::insertCustom(const NewCustomFilter& filter, const LoadedFilterList& list, int64_t now) {
    int32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        Transaction tx(db_);
        Statement next(db_, "SELECT MAX(filter_id) FROM filter");
        // The next id is one above the highest in use, but at least kFirstCustomFilterId. The sum
        // is done in 64 bits, and 2147483647 is refused beforehand, so the cast cannot overflow.
        // Reading the maximum and inserting under one lock keeps two calls on this Store from
        // getting the same id. If the filter with the highest id is deleted, its id can be given
        // out again.
        int64_t maxId = next.step() ? next.int64(0) : 0;
        if (maxId >= std::numeric_limits<int32_t>::max()) throw errors::other("No filter id is left");
        id = static_cast<int32_t>(std::max<int64_t>(maxId + 1, kFirstCustomFilterId));
        Statement st(db_,
                     "INSERT INTO filter(filter_id, group_id, title, description, version, time_updated, "
                     "last_download_time, download_url, subscription_url, expires, is_trusted, is_custom, is_enabled, "
                     "is_installed, homepage, license, checksum, own_local_addresses, include_problem) VALUES (?1, ?2, ?3, ?4, "
                     "?5, ?6, ?7, ?8, ?8, ?9, ?10, 1, ?11, 1, ?12, ?13, ?14, ?15, ?16)");
        // ?8 fills both download_url and subscription_url. A title or description set by the
        // caller wins over the list's header, even when it is empty. The expiry is capped at the
        // largest int32 because readFilter reads it back as one.
        st.bind(1, id)
            .bind(2, kCustomGroupId)
            .bind(3, filter.title.value_or(list.header.title))
            .bind(4, filter.description.value_or(list.header.description))
            .bind(5, list.header.version)
            .bind(6, now)
            .bind(7, filter.lastDownloadTime)
            .bind(8, filter.downloadUrl)
            .bind(9, static_cast<int64_t>(std::min<int64_t>(list.header.expiresSeconds, std::numeric_limits<int32_t>::max())))
            .bind(10, filter.trusted)
            .bind(11, filter.enabled)
            .bind(12, list.header.homepage)
            .bind(13, list.header.license)
            .bind(14, list.header.checksum)
            .bind(15, joinAddresses(filter.ownLocalAddresses))
            .bind(16, includeProblem(list))
            .run();
        writeRules(id, linesToText(list.lines), list.rulesCount);
        writeIncludes(id, list);
        tx.commit();
    }
    // Read back after the block has released the lock, because fullFilter takes mutex_ itself; the
    // result therefore has the stored, localised form.
    return *fullFilter(id);
}

std::vector<UpdateCandidate> Store::updateCandidates(const UpdateSelection& sel) {
    std::lock_guard lock(mutex_);
    std::vector<UpdateCandidate> out;
    Statement st(db_,
                 "SELECT filter_id, download_url, is_custom, is_enabled, last_download_time, expires, "
                 "own_local_addresses FROM filter "
                 "WHERE is_installed = 1 AND filter_id <> ?1 AND download_url <> '' ORDER BY filter_id");
    st.bind(1, kUserRulesFilterId);
    while (st.step()) {
        const int32_t id = st.int32(0);
        if (sel.ids && !sel.ids->count(id)) continue;
        if (!sel.ignoreStatus && !st.boolean(3)) continue;
        std::string url = st.text(1);
        const bool local = isFileUrl(url);
        if (!sel.ignoreExpiration && !(local && sel.ignoreExpiresForLocalUrls)) {
            // A list's own expiry wins over the default when it is above 0. With expires 0,
            // defaultExpires 3600 and a last download at 1000, the list is skipped at 4000 (3000 <
            // 3600) and due from 4600 on. A last download time of 0 makes it due at once.
            const int64_t expires = st.int64(5) > 0 ? st.int64(5) : sel.defaultExpires;
            if (st.int64(4) > 0 && sel.now - st.int64(4) < expires) continue;
        }
        // The addresses go along with the URL, so the caller knows which local ones the user chose
        // for this list.
        out.push_back({id, std::move(url), st.boolean(2), splitAddresses(st.text(6))});
    }
    return out;
}

// Returns the filter only when its rules changed. Nullopt covers both an unknown id and a download
// equal to the stored text, though in the second case the download time, include problem and
// include copies are still written.
std::optional<pb::FullFilterList> Store::applyDownload(int32_t id, const LoadedFilterList& list, int64_t now) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        Transaction tx(db_);
        Statement current(db_,
                          "SELECT COALESCE(r.text, ''), r.filter_id IS NULL FROM filter f LEFT JOIN rules r ON "
                          "r.filter_id = f.filter_id WHERE f.filter_id = ?1");
        current.bind(1, id);
        if (!current.step()) return std::nullopt;  // removed while it was downloading
        const std::string text = linesToText(list.lines);
        // COALESCE makes a missing rules row look like an empty text, so the IS NULL column is
        // needed as well: without it, a first download that is empty would pass for unchanged and
        // get no row.
        changed = current.boolean(1) || current.text(0) != text;
        if (changed) {
            writeRules(id, text, list.rulesCount);
            const auto& h = list.header;
            // A version, homepage, licence or expiry absent from the new header keeps its stored
            // value, but the checksum is replaced even by an empty one, so that one from the
            // former text does not remain. Title and description are not touched, which preserves
            // what updateCustomMetadata set.
            Statement meta(db_,
                           "UPDATE filter SET time_updated = ?2, last_download_time = ?2, "
                           "version = CASE WHEN ?3 <> '' THEN ?3 ELSE version END, "
                           "homepage = CASE WHEN ?4 <> '' THEN ?4 ELSE homepage END, "
                           "license = CASE WHEN ?5 <> '' THEN ?5 ELSE license END, checksum = ?6, "
                           "expires = CASE WHEN ?7 > 0 THEN ?7 ELSE expires END WHERE filter_id = ?1");
            meta.bind(1, id)
                .bind(2, now)
                .bind(3, h.version)
                .bind(4, h.homepage)
                .bind(5, h.license)
                .bind(6, h.checksum)
                .bind(7, std::min<int64_t>(h.expiresSeconds, std::numeric_limits<int32_t>::max()))
                .run();
        } else {
            // Restarts the expiry period that updateCandidates measures, while time_updated keeps
            // the time of the last real change.
            Statement touch(db_, "UPDATE filter SET last_download_time = ?2 WHERE filter_id = ?1");
            touch.bind(1, id).bind(2, now).run();
        }
        // Written in both cases, since an include can start or stop failing while the text stays
        // the same, for example when its previous copy is used.
        Statement problem(db_, "UPDATE filter SET include_problem = ?2 WHERE filter_id = ?1");
        problem.bind(1, id).bind(2, includeProblem(list)).run();
        writeIncludes(id, list);
        tx.commit();
    }
    if (!changed) return std::nullopt;
    return fullFilter(id);
}

}  // namespace tessiva::flm::library
