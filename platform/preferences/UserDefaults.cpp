/*
 * Answers a read by looking in three places in turn, copying out the first hit and converting it
 * to the wanted kind. set and remove touch only the store's own file, through
 * PreferenceDomainFile, while arguments and registered defaults live in memory. The argument table
 * is one per process but registration_ belongs to a single store, so inContainer hands the same
 * store to everyone who asks for the same file. Separate locks guard the arguments, the table of
 * stores and each store's own maps; object releases one before it takes the next.
 */
#include "platform/preferences/UserDefaults.h"

#include <charconv>
#include <cmath>
#include <strings.h>

#include <fmt/format.h>

#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace fs = std::filesystem;

namespace {

// Built on first use, so it is ready even for calls made while static objects elsewhere are still
// being set up.
std::mutex& argumentsMutex() {
    static std::mutex m;
    return m;
}

PreferenceDictionary& argumentsStorage() {
    static PreferenceDictionary d;
    return d;
}

const fs::path kPreferencesFolder = "Library/Preferences";

// Reads the number at the start and ignores what follows, so "12abc" gives 12. Text without a
// number there, or with one that does not fit in 64 bits, gives nothing.
std::optional<int64_t> parseInteger(const std::string& text) {
    int64_t v = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ') ++begin;
    // from_chars understands a minus sign but not a plus.
    if (begin < end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || ptr == begin) return std::nullopt;
    return v;
}

std::optional<double> parseDouble(const std::string& text) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr == text.data()) return std::nullopt;
    return v;
}

// One store per domain file in the process, so every user of a suite shares its cache
// and its registration domain.
std::shared_ptr<UserDefaults> inContainer(const std::string& name, const fs::path& container) {
    static std::mutex mutex;
    static std::map<fs::path, std::shared_ptr<UserDefaults>> stores;
    const fs::path folder = container / kPreferencesFolder;
    std::lock_guard guard(mutex);
    // The key holds the full folder, so another data root gets another store under the same name.
    // If the constructor throws for a bad name, the slot stays null and the next call tries again.
    auto& slot = stores[folder / name];
    if (!slot) slot = std::make_shared<UserDefaults>(name, folder);
    return slot;
}

}  // namespace

UserDefaults::UserDefaults(std::string domainName, fs::path folder)
    : domainName_(std::move(domainName)), folder_(std::move(folder)) {
    // Checked before own_ is made, so no file object exists for a bad name. The message uses the
    // member because the parameter has been moved from.
    if (!isValidDomainName(domainName_)) throw std::invalid_argument("invalid preferences domain name: " + domainName_);
    own_ = std::make_shared<PreferenceDomainFile>(folder_ / (domainName_ + ".json"));
}

// The name is joined to the folder, so a slash or a leading dot such as ".." could lead out of it,
// and a NUL would cut the path short in system calls. At 200 bytes, the suffixes .json and
// .corrupt bring the file name to 213.
bool UserDefaults::isValidDomainName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= 200;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    // Identifier and container are read at the first successful call only, so both must be in
    // place by then; later changes do not move this store. It comes from the same table as suite,
    // so a suite with the same name and container is the same object.
    static std::shared_ptr<UserDefaults> instance = inContainer(processBundleIdentifier(), programContainer());
    return instance;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
    return inContainer(name, programContainer());
}

std::shared_ptr<UserDefaults> UserDefaults::groupSuite(const std::string& name) {
    return inContainer(name, groupContainer());
}

// Replaces the whole table instead of adding to it. For {"prog", "-level", "3"}, "prog" is
// skipped, "level" gets the text "3", and the value is stepped over so that it is not taken for a
// flag.
void UserDefaults::setArguments(const std::vector<std::string>& arguments) {
    PreferenceDictionary parsed;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        // A lone "-" and flags with two dashes are passed over without consuming the next item.
        // The value itself is not inspected, so "-a -b" stores "-b" under "a".
        if (flag.size() < 2 || flag[0] != '-' || flag[1] == '-') continue;
        parsed[flag.substr(1)] = arguments[i + 1];
        ++i;
    }
    std::lock_guard guard(argumentsMutex());
    argumentsStorage() = std::move(parsed);
}

PreferenceDictionary UserDefaults::argumentDomain() {
    std::lock_guard guard(argumentsMutex());
    return argumentsStorage();
}

std::optional<PreferenceValue> UserDefaults::object(const std::string& key) const {
    {
        std::lock_guard guard(argumentsMutex());
        auto& args = argumentsStorage();
        // Copied while the lock is held, since setArguments may replace the table right
        // afterwards.
        if (auto it = args.find(key); it != args.end()) return it->second;
    }
    auto snapshot = own_->snapshot();
    if (auto it = snapshot->find(key); it != snapshot->end()) return it->second;
    std::lock_guard guard(mutex_);
    if (auto it = registration_.find(key); it != registration_.end()) return it->second;
    return std::nullopt;
}

bool UserDefaults::set(const std::string& key, PreferenceValue value) {
    // The value is moved out, which relies on update running the callback at most once. If an
    // argument has the same key, object still returns the argument after a successful write.
    auto ec = own_->update([&](PreferenceDictionary& values) { values[key] = std::move(value); });
    if (ec) LogError(fmt::format("Cannot store preference {} in {}: {}", key, domainName_, ec.message()));
    return !ec;
}

// Removing an absent key succeeds too. Afterwards a registered default for the key shows through
// again.
bool UserDefaults::remove(const std::string& key) {
    auto ec = own_->update([&](PreferenceDictionary& values) { values.erase(key); });
    if (ec) LogError(fmt::format("Cannot remove preference {} from {}: {}", key, domainName_, ec.message()));
    return !ec;
}

// Text counts as true for "yes" or "true" in either case, or when it starts with a number other
// than 0: "2" is true, "0" and "no" are false. Arguments arrive as text, so they depend on this
// branch.
bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (auto b = v->get<bool>()) return *b;
    if (auto i = v->get<int64_t>()) return *i != 0;
    if (auto d = v->get<double>()) return *d != 0;
    if (auto s = v->get<std::string>()) {
        if (::strcasecmp(s->c_str(), "yes") == 0 || ::strcasecmp(s->c_str(), "true") == 0) return true;
        auto n = parseInteger(*s);
        return n && *n != 0;
    }
    return false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (auto i = v->get<int64_t>()) return *i;
    if (auto b = v->get<bool>()) return *b ? 1 : 0;
    if (auto d = v->get<double>()) {
        // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2. A double outside the
        // int64_t range must not be cast, as that is undefined; the limit lies just below 2^63,
        // about 9.22e18, and NaN and infinities give 0.
        if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<int64_t>(*d);
        return 0;
    }
    if (auto s = v->get<std::string>()) return parseInteger(*s).value_or(0);
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (auto d = v->get<double>()) return *d;
    // Integers beyond 2^53 may be rounded here.
    if (auto i = v->get<int64_t>()) return static_cast<double>(*i);
    if (auto b = v->get<bool>()) return *b ? 1 : 0;
    if (auto s = v->get<std::string>()) return parseDouble(*s).value_or(0);
    return 0;
}

// Booleans become "1" or "0", not words. Data, dates, arrays and dictionaries have no text form
// here and give nothing.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (auto s = v->get<std::string>()) return *s;
    if (auto i = v->get<int64_t>()) return std::to_string(*i);
    if (auto b = v->get<bool>()) return std::string(*b ? "1" : "0");
    if (auto d = v->get<double>()) return fmt::format("{}", *d);
    return std::nullopt;
}

// There is no conversion and no second search: if a text stored under the key hides registered
// data, the result is nothing, not the registered data. arrayForKey and dictionaryForKey behave
// the same way.
std::optional<PreferenceData> UserDefaults::dataForKey(const std::string& key) const {
    auto v = object(key);
    if (v) {
        if (auto d = v->get<PreferenceData>()) return *d;
    }
    return std::nullopt;
}

std::optional<PreferenceArray> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = object(key);
    if (v) {
        if (auto a = v->get<PreferenceArray>()) return *a;
    }
    return std::nullopt;
}

std::optional<PreferenceDictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = object(key);
    if (v) {
        if (auto d = v->get<PreferenceDictionary>()) return *d;
    }
    return std::nullopt;
}

void UserDefaults::registerDefaults(const PreferenceDictionary& defaults) {
    std::lock_guard guard(mutex_);
    // Merges key by key: a repeated key takes the newer value, and keys registered earlier stay.
    for (const auto& [key, value] : defaults) registration_[key] = value;
}

PreferenceDictionary UserDefaults::registrationDomain() const {
    std::lock_guard guard(mutex_);
    return registration_;
}

// The store's own name leads to own_, so whole-domain calls and set share one cache and mutex.
// Other domains get a file object on first use, which later calls reuse. An invalid name gives
// null, which callers must check.
std::shared_ptr<PreferenceDomainFile> UserDefaults::domainFile(const std::string& name) const {
    if (name == domainName_) return own_;
    if (!isValidDomainName(name)) return nullptr;
    std::lock_guard guard(mutex_);
    auto& slot = others_[name];
    if (!slot) slot = std::make_shared<PreferenceDomainFile>(folder_ / (name + ".json"));
    return slot;
}

// Nothing means there is no file or the name is invalid; a file without keys gives an empty
// dictionary.
std::optional<PreferenceDictionary> UserDefaults::persistentDomain(const std::string& name) const {
    auto file = domainFile(name);
    if (!file || !file->exists()) return std::nullopt;
    return *file->snapshot();
}

bool UserDefaults::setPersistentDomain(const PreferenceDictionary& values, const std::string& name) {
    auto file = domainFile(name);
    if (!file) {
        LogError(fmt::format("Invalid preferences domain name: {}", name));
        return false;
    }
    // Unlike set, this does not merge: stored keys that are missing from values are gone
    // afterwards.
    auto ec = file->replace(values);
    if (ec) LogError(fmt::format("Cannot replace preferences domain {}: {}", name, ec.message()));
    return !ec;
}

bool UserDefaults::removePersistentDomain(const std::string& name) {
    auto file = domainFile(name);
    if (!file) return false;
    // A domain without a file counts as removed, so this reports success.
    auto ec = file->erase();
    if (ec) LogError(fmt::format("Cannot remove preferences domain {}: {}", name, ec.message()));
    return !ec;
}

// Fills in from the lowest priority up, so later layers overwrite earlier ones in the reverse of
// object's search order. A key registered as 1, stored as 2 and given as argument "3" ends up as
// the text "3".
PreferenceDictionary UserDefaults::dictionaryRepresentation() const {
    PreferenceDictionary all = registrationDomain();
    for (const auto& [k, v] : *own_->snapshot()) all[k] = v;
    for (const auto& [k, v] : argumentDomain()) all[k] = v;
    return all;
}

}  // namespace tessiva::platform
