#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/preferences/PreferenceDomainFile.h"
#include "platform/preferences/PreferenceValue.h"

namespace tessiva::platform {

// A preference store with a search list: the process's argument domain first, then the
// store's persistent domain, then its registration domain (defaults that live only for
// the process). Every operation may be called from any thread.
class UserDefaults {
public:
    // `domainName` names the persistent domain; its file is <folder>/<domainName>.json.
    UserDefaults(std::string domainName, std::filesystem::path folder);

    // The running program's own domain (named after its bundle identifier), in its own
    // container under Library/Preferences. Made once per process.
    static std::shared_ptr<UserDefaults> standard();
    // A named suite kept in the program's own container; one store per suite and data
    // root in the process.
    static std::shared_ptr<UserDefaults> suite(const std::string& name);
    // The application-group suite, kept in the group container so that every program
    // of the product reads and writes the same values; one store per suite and data
    // root in the process.
    static std::shared_ptr<UserDefaults> groupSuite(const std::string& name);

    // The argument domain: "-key value" pairs of the command line, values as text.
    static void setArguments(const std::vector<std::string>& arguments);
    static PreferenceDictionary argumentDomain();

    // A valid domain name is a non-empty file name that does not start with a dot.
    static bool isValidDomainName(const std::string& name);

    const std::string& domainName() const { return domainName_; }
    // The folder the domain's file lives in.
    const std::filesystem::path& folder() const { return folder_; }

    std::optional<PreferenceValue> object(const std::string& key) const;
    // Writing never throws; a failed write is logged and reported as false.
    bool set(const std::string& key, PreferenceValue value);
    bool remove(const std::string& key);

    // Readers with the platform's lenient conversions (numbers and texts such as "YES"
    // count for Booleans, numbers for texts, and so on); absent or unconvertible values
    // give false, 0 or nothing.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<PreferenceData> dataForKey(const std::string& key) const;
    std::optional<PreferenceArray> arrayForKey(const std::string& key) const;
    std::optional<PreferenceDictionary> dictionaryForKey(const std::string& key) const;

    void registerDefaults(const PreferenceDictionary& defaults);
    PreferenceDictionary registrationDomain() const;

    // Whole-domain read and replace, by domain name (any domain kept beside this one).
    std::optional<PreferenceDictionary> persistentDomain(const std::string& name) const;
    bool setPersistentDomain(const PreferenceDictionary& values, const std::string& name);
    bool removePersistentDomain(const std::string& name);

    // Every value the search list sees, registration values included.
    PreferenceDictionary dictionaryRepresentation() const;

private:
    std::shared_ptr<PreferenceDomainFile> domainFile(const std::string& name) const;

    const std::string domainName_;
    const std::filesystem::path folder_;
    std::shared_ptr<PreferenceDomainFile> own_;
    mutable std::mutex mutex_;
    PreferenceDictionary registration_;
    mutable std::map<std::string, std::shared_ptr<PreferenceDomainFile>> others_;
};

}  // namespace tessiva::platform
