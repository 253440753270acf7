#include "flm/library/Schema.h"

#include <functional>
#include <string>
#include <vector>

#include "flm/library/Constants.h"
#include "flm/library/Database.h"
#include "flm/library/Error.h"
#include "flm/library/OwnAddresses.h"

namespace tessiva::flm::library {

namespace {

// Migration N takes the database from version N-1 to N: its SQL, then what SQL cannot
// say. Never edit a shipped one: add the next.
struct Migration {
    std::string sql;
    std::function<void(Database&)> then;
    Migration(std::string text, std::function<void(Database&)> after = {}) : sql(std::move(text)), then(std::move(after)) {}
    Migration(const char* text) : sql(text) {}
};

// A list marked with the old flag keeps the addresses its URL writes out (a literal,
// "localhost"); a name's former answers were never recorded, and a name may answer
// anything now, so such a list is held to public addresses from now on.
void carryOverOwnAddresses(Database& db) {
    std::vector<std::pair<int64_t, std::string>> marked;
    {
        Statement st(db, "SELECT filter_id, download_url FROM filter WHERE own_local_address <> 0");
        while (st.step()) marked.emplace_back(st.int64(0), st.text(1));
    }
    for (const auto& [id, url] : marked)
        Statement(db, "UPDATE filter SET own_local_addresses = ?1 WHERE filter_id = ?2")
            .bind(1, joinAddresses(localAddressesOf(addressesWrittenIn(url))))
            .bind(2, id)
            .run();
}

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> steps = {
        // 1: filters, groups, tags, rules and disabled rules; the user-rules filter.
        R"SQL(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE filter_group(group_id INTEGER PRIMARY KEY, name TEXT NOT NULL, display_number INTEGER NOT NULL DEFAULT 0);
CREATE TABLE filter_tag(tag_id INTEGER PRIMARY KEY, keyword TEXT NOT NULL);
CREATE TABLE filter(
  filter_id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '',
  time_updated INTEGER NOT NULL DEFAULT 0,
  last_download_time INTEGER NOT NULL DEFAULT 0,
  display_number INTEGER NOT NULL DEFAULT 0,
  download_url TEXT NOT NULL DEFAULT '',
  subscription_url TEXT NOT NULL DEFAULT '',
  expires INTEGER NOT NULL DEFAULT 0,
  is_trusted INTEGER NOT NULL DEFAULT 0,
  is_custom INTEGER NOT NULL DEFAULT 0,
  is_enabled INTEGER NOT NULL DEFAULT 0,
  is_installed INTEGER NOT NULL DEFAULT 0,
  homepage TEXT NOT NULL DEFAULT '',
  license TEXT NOT NULL DEFAULT '',
  checksum TEXT NOT NULL DEFAULT '',
  languages TEXT NOT NULL DEFAULT '');
CREATE TABLE filter_tag_link(
  filter_id INTEGER NOT NULL REFERENCES filter(filter_id) ON DELETE CASCADE ON UPDATE CASCADE,
  tag_id INTEGER NOT NULL,
  PRIMARY KEY(filter_id, tag_id));
CREATE TABLE rules(
  filter_id INTEGER PRIMARY KEY REFERENCES filter(filter_id) ON DELETE CASCADE ON UPDATE CASCADE,
  text TEXT NOT NULL DEFAULT '',
  rules_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE disabled_rules(
  filter_id INTEGER PRIMARY KEY REFERENCES filter(filter_id) ON DELETE CASCADE ON UPDATE CASCADE,
  text TEXT NOT NULL DEFAULT '');
)SQL" + std::string("INSERT INTO filter_group(group_id, name, display_number) VALUES (") + std::to_string(kCustomGroupId) +
            ", 'Custom', 1000);" + "INSERT INTO filter(filter_id, group_id, title, is_enabled, is_installed) VALUES (" +
            std::to_string(kUserRulesFilterId) + ", " + std::to_string(kSpecialGroupId) + ", 'User rules', 1, 0);",
        // 2: localised names and descriptions of groups and filters.
        R"SQL(
CREATE TABLE localisation(
  kind TEXT NOT NULL,
  entity_id INTEGER NOT NULL,
  lang TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(kind, entity_id, lang));
CREATE INDEX filter_group_index ON filter(group_id);
)SQL",
        // 3: whether a list may reach only public addresses (its address came from an
        // archive or another program, not from the user's hand). Lists stored before keep
        // what they had: any address.
        R"SQL(
ALTER TABLE filter ADD COLUMN public_addresses_only INTEGER NOT NULL DEFAULT 0;
)SQL",
        // 4: every fetch of a custom list reaches public addresses only (the mark above is
        // no longer read), but for the list's own address when it is one of this computer
        // or its network that the user typed for it. Lists stored before were not told
        // apart, so none of them is such.
        R"SQL(
ALTER TABLE filter ADD COLUMN own_local_address INTEGER NOT NULL DEFAULT 0;
)SQL",
        // 5: the user's own local list is held to the addresses it had when the user chose
        // it (the flag above is no longer read); each include's last good copy, kept when
        // it cannot be fetched at an update, and whether a list's copies were kept (not
        // for a list stored before); what went wrong with the includes then.
        Migration(R"SQL(
ALTER TABLE filter ADD COLUMN own_local_addresses TEXT NOT NULL DEFAULT '';
ALTER TABLE filter ADD COLUMN include_problem TEXT NOT NULL DEFAULT '';
ALTER TABLE filter ADD COLUMN includes_kept INTEGER NOT NULL DEFAULT 0;
CREATE TABLE included_file(
  filter_id INTEGER NOT NULL REFERENCES filter(filter_id) ON DELETE CASCADE ON UPDATE CASCADE,
  url TEXT NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY(filter_id, url));
)SQL",
                  carryOverOwnAddresses),
    };
    return steps;
}

}  // namespace

int currentSchemaVersion() { return static_cast<int>(migrations().size()); }

void liftUpSchema(Database& db) {
    const int current = currentSchemaVersion();
    int version = db.userVersion();
    if (version > current)
        throw errors::invalidConfiguration("The database version " + std::to_string(version) +
                                           " is newer than this build supports (" + std::to_string(current) + ")");
    while (version < current) {
        Transaction tx(db);
        const Migration& step = migrations()[static_cast<size_t>(version)];
        db.exec(step.sql);
        if (step.then) step.then(db);
        db.setUserVersion(version + 1);
        tx.commit();
        ++version;
    }
}

}  // namespace tessiva::flm::library
