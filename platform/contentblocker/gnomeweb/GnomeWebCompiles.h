#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tessiva::platform {

// What the running GNOME Webs compile of the rule files their setting names. GNOME Web
// crashes when that list loses an entry it still compiles, so the publisher asks here
// before each change.
class GnomeWebCompiles {
public:
    enum class Outcome { compiled, notRunning, stopped };

    // Told once when a wait has lasted `after`: which processes hold it, and why.
    struct LongWait {
        std::chrono::milliseconds after{0};
        std::function<void(const std::string& holders)> tell;
    };

    virtual ~GnomeWebCompiles() = default;
    // Whether a GNOME Web runs; only then does anything compile.
    virtual bool isBrowserRunning() const = 0;
    // Whether a GNOME Web filters with the rule file at `url` and none is still compiling it.
    virtual bool isCompiled(const std::string& url) const = 0;
    // Whether a running GNOME Web is compiling the rule file at `url` now.
    virtual bool isCompiling(const std::string& url) const = 0;
    // Blocks, however long a compile takes, until no running GNOME Web compiles any of
    // `urls` or is about to (`compiled`), none runs any longer (`notRunning`), or `stop`
    // is requested (`stopped`).
    virtual Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::stop_token stop,
                                      const LongWait& longWait) = 0;
    Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::stop_token stop) {
        return waitUntilCompiled(urls, std::move(stop), LongWait{});
    }
    // Blocks until no running GNOME Web compiles any of `urls` now (one that has not begun
    // holds nothing: with its ad blocking off GNOME Web begins none), none runs, or `stop`.
    virtual Outcome waitUntilNotCompiling(const std::vector<std::string>& urls, std::stop_token stop,
                                          const LongWait& longWait) {
        return waitUntilCompiled(urls, std::move(stop), longWait);
    }
    // Whether a running GNOME Web filters with a list of its cache (has read its list).
    virtual bool isFiltering() const { return isBrowserRunning(); }
    // Whether a GNOME Web starting now finds the list at `url` compiled in its cache and
    // filters with it at once (GNOME Web holds every page it loads until it has each
    // listed filter, and compiles the missing ones first).
    virtual bool hasCompiledCopy(const std::string& /*url*/) const { return false; }
    // GNOME Web deletes its compiled copy of a list that leaves its list while its ad
    // blocking is on, and compiles the list again for minutes when it is listed again.
    // Keeps that copy (the store and its record) in `folder`; false when there is none.
    virtual bool keepCompiledCopy(const std::string& /*url*/, const std::filesystem::path& /*folder*/) { return false; }
    // Puts the copy of the list at `url` kept in `folder` back where GNOME Web finds it,
    // unless its cache has a copy; the kept copy stays. True when put back.
    virtual bool putBackCompiledCopy(const std::string& /*url*/, const std::filesystem::path& /*folder*/) { return false; }
    // Removes GNOME Web's compiled copy of a list of ours that no entry names any longer.
    virtual void removeCompiledCopy(const std::string& /*url*/) {}
    // Removes what a copy into GNOME Web's cache left there when the program was stopped.
    virtual void removeUnfinishedCopies() {}
    // Calls `changed`, on whatever thread, after GNOME Web's cache of compiled lists changed
    // (a compile it ended, whoever waited for it, or a copy it deleted), until what this
    // returns goes; null when nothing tells.
    virtual std::shared_ptr<void> watchCache(std::function<void()> /*changed*/) { return nullptr; }
    // Of `urls`, lists that left GNOME Web's list, those a running GNOME Web still filters
    // with though it deleted its compiled copy of them: a list whose removal lands while
    // GNOME Web sets its lists up now and then stays in force in its views for good.
    virtual std::vector<std::string> stillFilteringWith(const std::vector<std::string>& /*urls*/) const { return {}; }
    // Blocks until a GNOME Web filters (true) or `stop` is requested (false).
    virtual bool waitUntilFiltering(std::stop_token stop);
    // GNOME Web's ad blocking as it is now: a GNOME Web that started while it was on sets
    // up every listed list as it starts, and one that started while it was off sets up
    // none. Told at once of each change, and first of the state found.
    virtual void noteAdblock(bool /*on*/) {}
};

// GNOME Web's compiles as its cache folder and its processes show them (`adblockFolder`,
// by default `$XDG_CACHE_HOME/epiphany/adblock`). A compile maps the rule file, writes a
// temporary compiled list and renames it to `compiled/ContentRuleList-<SHA-256 of the
// URL>`, which each GNOME Web of that cache maps once it uses it, whether it compiled the
// store or another one did. Only a GNOME Web that filters (maps a store of the cache) or
// compiles holds a wait: another process of that name, an incognito window or a GNOME
// Web with its filtering off never does. One that filters but shows no compile of a
// listed entry holds it for `startWindow` at most (it may not have read its list yet).
// One that started while its ad blocking was on and has not yet set up its lists (it maps
// no store of the cache and shows no compile) is about to compile each listed entry it
// has no store of: it holds like a compile, however long it takes to begin (it may be
// held still as it starts).
std::shared_ptr<GnomeWebCompiles> cacheFolderGnomeWebCompiles(std::filesystem::path adblockFolder = {},
                                                              std::chrono::milliseconds startWindow = std::chrono::seconds(30));

}  // namespace tessiva::platform
