#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tessiva::platform {

// What the running GNOME Webs have compiled of the rule files their setting names.
// GNOME Web crashes when that list loses an entry it still compiles, so the publisher
// asks here before each change.
class GnomeWebCompiles {
public:
    enum class Outcome { compiled, notRunning, stopped };

    virtual ~GnomeWebCompiles() = default;
    // Whether a GNOME Web runs; only then does anything compile.
    virtual bool isBrowserRunning() const = 0;
    // Whether a GNOME Web runs and every one that does has finished compiling the rule
    // file at `url`.
    virtual bool isCompiled(const std::string& url) const = 0;
    // Blocks, however long a compile takes, until every running GNOME Web has compiled
    // every one of `urls` (`compiled`), none runs any longer (`notRunning`), or `stop` is
    // requested (`stopped`).
    virtual Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::stop_token stop) = 0;
};

// GNOME Web's compiles as its cache folder and its processes show them (`adblockFolder`,
// by default `$XDG_CACHE_HOME/epiphany/adblock`): a compile ends with the compiled store
// `compiled/ContentRuleList-<SHA-256 of the URL>`, which each GNOME Web of that cache
// maps once it uses it, whether it compiled the store or another one did.
std::shared_ptr<GnomeWebCompiles> cacheFolderGnomeWebCompiles(std::filesystem::path adblockFolder = {});

}  // namespace tessiva::platform
