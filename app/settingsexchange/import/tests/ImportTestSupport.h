/*
 * Builds the inputs and the surroundings for tests of the settings import. Archives are made as
 * real zip files by external tools, so the importer meets genuine links, encryption and damage,
 * and a failing tool throws instead of leaving a test with a bad input. The JSON helper supplies
 * text for an archive entry, and the fixture wires an importer to fakes that the test can inspect
 * afterwards.
 */
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "app/settingsexchange/import/SettingsImportFile.h"
#include "app/settingsexchange/legacy/LegacyMapper.h"
#include "app/settingsexchange/services/ExchangeSettingsServices.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "shared/archive/SystemUtil.h"
#include "shared/files/FileUtils.h"

namespace tessiva::app::exchange_fakes {

// One archive entry: its name inside the zip, its text, and how it is stored.
struct Entry {
    std::string name;
    std::string text;
    std::string kind = "file";  // "file", "symlink", "encrypted"
};

// Writes a real zip with python3's zipfile (links included); an encrypted entry is made
// by the zip tool with a password.
inline void writeZip(const std::filesystem::path& zip, const std::vector<Entry>& entries, bool truncate = false) {
    // Encryption applies only to an entry that stands alone; among several it would be written as
    // a plain file. This path also ignores truncate.
    if (entries.size() == 1 && entries[0].kind == "encrypted") {
        const auto folder = zip.parent_path() / (zip.filename().string() + ".src");
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // zip reads it.
        std::ofstream(folder / entries[0].name) << entries[0].text;
        const auto made = SystemUtil::cliUtil("/usr/bin/zip", {"-P", "pw", zip.string(), entries[0].name},
                                              folder.string(), true);
        if (made.first != 0) throw std::runtime_error("zip failed");
        return;
    }
    std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // Names and texts travel as arguments, so quotes or line breaks in them need no escaping
        // in the script. After the archive path in argv[1], entry 0 takes 2 and 3, entry 1 takes 4
        // and 5.
        const std::string n = "sys.argv[" + std::to_string(2 + 2 * i) + "]";
        const std::string t = "sys.argv[" + std::to_string(3 + 2 * i) + "]";
        if (e.kind == "symlink") {
            // The upper 16 bits hold the Unix mode, here a symbolic link, and the entry's text
            // becomes the link's target.
            script += "i = zipfile.ZipInfo(" + n + ")\ni.create_system = 3\ni.external_attr = 0o120777 << 16\n"
                      "z.writestr(i, " + t + ")\n";
        } else {
            script += "i = zipfile.ZipInfo(" + n + ")\ni.create_system = 3\ni.external_attr = 0o100644 << 16\n"
                      "z.writestr(i, " + t + ")\n";
        }
    }
    script += "z.close()\n";
    // Runs after close has written the zip's central directory at the end, so keeping the first
    // half cuts that directory off.
    if (truncate) script += "d = open(sys.argv[1], 'rb').read()\nopen(sys.argv[1], 'wb').write(d[:len(d) // 2])\n";
    std::vector<std::string> args{"-c", script, zip.string()};
    for (const auto& e : entries) {
        args.push_back(e.name);
        args.push_back(e.text);
    }
    const auto result = SystemUtil::cliUtil("/usr/bin/python3", args, std::nullopt, true);
    if (result.first != 0) throw std::runtime_error("python3 zipfile failed");
}

// Nothing is escaped, and payload goes in as raw JSON: a string payload must bring its own quotes,
// while version is quoted here.
inline std::string item(const std::string& type, const std::string& payload, const std::string& version = "1") {
    return "{\"manifest\": {\"version\": \"" + version + "\", \"appVersion\": \"3.0\", \"timestamp\": 1, "
           "\"settingsType\": \"" + type + "\"}, \"payload\": " + payload + "}";
}

// The importer over the fake supervisor and the stores.
struct ImportFixture {
    Stores stores;
    // Must stay declared before api, whose initializer uses it.
    std::shared_ptr<FakeSupervisor> supervisor = std::make_shared<FakeSupervisor>();
    // A list on the web the import fetches gives one rule.
    std::shared_ptr<ExchangeSettingsServices> api = std::make_shared<ExchangeSettingsServices>(
        supervisor, nullptr, [](const std::string& url) -> ExchangeSettingsServices::FetchedList {
            // The address picks the outcome, so a test gets a failed fetch by putting this word in
            // it.
            if (url.find("unfetchable") != std::string::npos) return {std::nullopt, "the server answered 404"};
            return {"||fetched.example^", {}};
        });
    std::shared_ptr<Legacy::Mapper> mapper =
        std::make_shared<Legacy::Mapper>(std::make_shared<AllowBlockListRuleBuilderImpl>());
    SettingsImportStores importStores() const {
        return SettingsImportStores{stores.defaults, kMainBundleIdentifier, stores.group, {}};
    }
    // Each call makes a new importer over the same stores, api and mapper, so changes made through
    // one are seen by the next.
    std::shared_ptr<SettingsImportFile> importer() const {
        auto file = std::make_shared<SettingsImportFile>(api, stores.service, importStores(), mapper,
                                                         [] { return FileManagerExt::createBuildFolder(); });
        file->setCustomListSource(everyListPicked);
        return file;
    }
    // As if the user had picked every local list the test names.
    static std::optional<std::string> everyListPicked(const std::string& url) { return url; }
};

}  // namespace tessiva::app::exchange_fakes
