/*
 * Reads a JSON file of overrides once and answers typed lookups from memory. A typed getter calls
 * value(), which takes the lock, lets loadOnce() fill the cache on the first call and copies the
 * entry out. loadOnce() gets the text from readTrusted(), which checks owner and mode on the open
 * descriptor before reading. Whatever goes wrong on the way is logged and leaves the cache an
 * empty object, so each lookup then reports the key as absent.
 */
#include "app/core/devconfig/DeveloperConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "shared/logger/Logger.h"
#include "shared/posix/FileDescriptor.h"

namespace tessiva::app {
namespace {

// The order must match DevConfigProperty, because rawValue() uses the enumerator as an index. A
// new property needs its key at the same position in both.
constexpr std::array<std::string_view, 11> kKeys{
    "filters_timer_check_period", "filters_diff_update_period", "filters_full_update_period",
    "backend_api_url",            "reports_api_url",            "telemetry_api_url",
    "filters_meta_url",           "filters_i18n_url",           "ab_tests",
    "url_filter",                 "url_filter_override_uid",
};

// Group write and execute, other write and execute.
constexpr mode_t kForbiddenBits = 0033;

std::string fileUrl(const std::filesystem::path& path) { return "file://" + path.string(); }


}  // namespace

std::string_view rawValue(DevConfigProperty property) { return kKeys[static_cast<size_t>(property)]; }

DeveloperConfig::DeveloperConfig(std::optional<std::filesystem::path> path, uid_t requiredOwner)
    : path_(std::move(path)), requiredOwner_(requiredOwner) {}

// The object is never destroyed, so it can still be used while other statics are torn down at
// exit.
DeveloperConfig& DeveloperConfig::shared() {
    static DeveloperConfig* const config = new DeveloperConfig(std::filesystem::path(TESSIVA_DEVCONFIG_PATH));
    return *config;
}

// Returns nothing when the file is missing or refused. An accepted file gives its text, which may
// be empty.
std::optional<std::string> DeveloperConfig::readTrusted() {
    if (!path_) {
        LogDebug("Can't obtain url for dev config file.");
        return std::nullopt;
    }
    // The checks and the read use one descriptor, so the file cannot be swapped between them.
    FileDescriptor fd(::open(path_->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // A missing file is the normal case, so it is logged at debug level only.
    if (fd.get() < 0 && errno == ENOENT) {
        LogDebug("Dev config file not exists: " + fileUrl(*path_));
        return std::nullopt;
    }
    struct stat st {};
    // Other open failures end here as well, such as a symbolic link refused through O_NOFOLLOW.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        LogError("Can't get attributes of the \"" + fileUrl(*path_) + "\" with error: " + std::strerror(errno));
        return std::nullopt;
    }
    if (st.st_uid != requiredOwner_) {
        LogError("Dev config file is not root owned");
        return std::nullopt;
    }
    // The mask drops the file type bits. For example, 0640 & 0033 is 0 and passes, while 0664
    // leaves 0020 and 0755 leaves 0011, so both are refused. Mode 0 is refused on its own account.
    const mode_t permissions = st.st_mode & 07777;
    if (permissions == 0 || (permissions & kForbiddenBits) != 0) {
        LogError("Dev config file must have permissions readonly for other");
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            LogError(std::string("Can't convert dev config json with error: ") + std::strerror(errno));
            // Text read so far is dropped. The result still counts as present, so loadOnce() goes
            // on to the parser, which rejects empty input and logs a second error.
            return std::string();
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The caller must hold mutex_. The flag is cleared before the read, so a refused or broken file is
// not tried again.
void DeveloperConfig::loadOnce() {
    if (!needsLoading_) return;
    needsLoading_ = false;
    cache_ = nlohmann::json::object();
    auto text = readTrusted();
    if (!text) {
        LogDebug("Skipping to reload devConfig.json - incorrect file permissions");
        return;
    }
    LogDebug("Reloading devConfig.json");
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        LogError(std::string("Can't convert dev config json with error: ") + e.what());
        return;
    }
    // Only an object may reach the cache, since value() looks entries up by key.
    if (!parsed.is_object()) {
        LogError("Valid JSON, but invalid dev config JSON");
        return;
    }
    cache_ = std::move(parsed);
}

// One lock covers both loading and lookup, and the result is a copy that stays valid after the
// lock is released. A key set to JSON null is returned as a null value here, but the typed getters
// treat it as absent.
std::optional<nlohmann::json> DeveloperConfig::value(DevConfigProperty property) {
    std::lock_guard guard(mutex_);
    loadOnce();
    auto it = cache_.find(std::string(rawValue(property)));
    if (it == cache_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> DeveloperConfig::string(DevConfigProperty property) {
    auto v = value(property);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> DeveloperConfig::number(DevConfigProperty property) {
    auto v = value(property);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<long long> DeveloperConfig::integer(DevConfigProperty property) {
    auto v = value(property);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_integer()) return v->get<long long>();
    // 60.0 gives 60, while 120.5 gives nothing. The bound of 9.0e18 lies below the largest long
    // long, about 9.22e18, so the cast cannot overflow.
    const double d = v->get<double>();
    // A whole number written with a fraction part still names an integer.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) return static_cast<long long>(d);
    return std::nullopt;
}

std::optional<nlohmann::json> DeveloperConfig::object(DevConfigProperty property) {
    auto v = value(property);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

}  // namespace tessiva::app
