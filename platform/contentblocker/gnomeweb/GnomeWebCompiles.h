#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tessiva::platform {

// What GNOME Web has compiled of the rule files its setting names. GNOME Web crashes
// when that list changes while it still compiles an entry, so the publisher asks here
// before each change.
class GnomeWebCompiles {
public:
    enum class Outcome { compiled, notRunning, timedOut, stopped };

    virtual ~GnomeWebCompiles() = default;
    // Whether GNOME Web runs; only then does it compile.
    virtual bool isBrowserRunning() const = 0;
    // Whether GNOME Web has finished compiling the rule file at `url` (since it was last
    // added to the list, when that was told).
    virtual bool isCompiled(const std::string& url) const = 0;
    // Tells that `url` was just added to the list: GNOME Web compiles it anew (it drops the
    // compiled filter of an entry taken out, perhaps only after this).
    virtual void added(const std::string& url) = 0;
    // Blocks until GNOME Web has compiled every one of `urls`: at once `notRunning` when
    // GNOME Web does not run (nothing compiles then), `timedOut` once `limit` has passed,
    // `stopped` once `stop` is requested.
    virtual Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::chrono::milliseconds limit,
                                      std::stop_token stop) = 0;
};

// GNOME Web's compiles as its cache folder shows them (`adblockFolder`, by default
// `$XDG_CACHE_HOME/epiphany/adblock`): it ends each compile by writing the compiled store
// `compiled/ContentRuleList-<SHA-256 of the URL>`, then `<SHA-256 of the URL>.filterinfo`.
std::shared_ptr<GnomeWebCompiles> cacheFolderGnomeWebCompiles(std::filesystem::path adblockFolder = {});

// Whether a GNOME Web of this user runs with its cache in `adblockFolder`.
bool isGnomeWebRunning(const std::filesystem::path& adblockFolder);

}  // namespace tessiva::platform
