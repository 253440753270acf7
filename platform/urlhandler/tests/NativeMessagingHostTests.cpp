/*
 * Registers a browser's native messaging host in temporary folders, reads the JSON manifest back
 * and compares it with what the browser expects. Further registrations show that a newer manifest
 * replaces the older one and that a refused one leaves it as it was. The last test ties the
 * extension id constant to the key in the bundled extension's manifest, so it needs the bundle
 * under TESSIVA_BUNDLE_DIR.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/urlhandler/NativeMessagingHostRegistration.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, which the JSON parser then rejects with an
// exception.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NativeMessagingHostRegistrationTest, WritesTheManifestChromiumReadsAndReplacesAnOldOne) {
    tessiva::testing::TempDir config{"native-host"};
    const fs::path folder = chromiumNativeMessagingHostsFolder(config.path());
    EXPECT_EQ(folder, config.path() / "chromium" / "NativeMessagingHosts");
    // The result is an error code, which converts to true when it holds an error, so ASSERT_FALSE
    // here demands success.
    ASSERT_FALSE(registerNativeMessagingHost("/opt/old/bin/tessiva-extension-host", kBrowserExtensionId, folder));
    // The quotes in this path must be escaped in the JSON, or the parse below would fail.
    ASSERT_FALSE(registerNativeMessagingHost("/opt/a \"b\"/bin/tessiva-extension-host", kBrowserExtensionId, folder));

    const fs::path file = folder / "com.brakvel.safari.brakvel.json";
    const auto manifest = nlohmann::json::parse(readText(file));
    EXPECT_EQ(manifest.at("name"), "com.brakvel.safari.brakvel");
    EXPECT_EQ(manifest.at("path"), "/opt/a \"b\"/bin/tessiva-extension-host");
    EXPECT_EQ(manifest.at("type"), "stdio");
    EXPECT_EQ(manifest.at("allowed_origins"), nlohmann::json({"chrome-extension://dkhjehpapegofkgffgifjnmfpboiiioe/"}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(NativeMessagingHostRegistrationTest, RefusesARelativeProgramOrAFolderInTheWayAndKeepsTheOldManifest) {
    tessiva::testing::TempDir config{"native-host-bad"};
    const fs::path folder = config.path() / "hosts";
    ASSERT_FALSE(registerNativeMessagingHost("/opt/tessiva/bin/host", kBrowserExtensionId, folder));
    const std::string before = readText(folder / "com.brakvel.safari.brakvel.json");

    EXPECT_EQ(registerNativeMessagingHost("bin/host", kBrowserExtensionId, folder),
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(readText(folder / "com.brakvel.safari.brakvel.json"), before);

    // The temporary stream closes at the end of this statement, so the file already blocks the
    // folder's place when the next call runs.
    std::ofstream(config.path() / "file") << "x";
    EXPECT_TRUE(registerNativeMessagingHost("/opt/tessiva/bin/host", kBrowserExtensionId, config.path() / "file"));
}

// The browser derives the id from the manifest's key: the SHA-256 of the key's bytes,
// its first 32 hex digits written with the letters a-p.
TEST(NativeMessagingHostRegistrationTest, TheExtensionIdIsTheOneOfTheShippedExtensionsKey) {
    const auto manifest =
        nlohmann::json::parse(readText(fs::path(TESSIVA_BUNDLE_DIR) / "share/tessiva/webextension/manifest.json"));
    const std::string key = manifest.at("key");
    std::string der(key.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                       reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    ASSERT_GT(length, 0);
    // EVP_DecodeBlock counts padding as zero bytes: eight characters ending in "==" give 6, of
    // which 2 are cut to leave the 4 real ones. Hashing the extra zeros would give another id.
    der.resize(static_cast<size_t>(length) - static_cast<size_t>(std::count(key.end() - 2, key.end(), '=')));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
    std::string id;
    // Each byte gives two letters, high half first: 0x3a becomes "dk".
    for (int i = 0; i < 16; ++i) {
        id += static_cast<char>('a' + (digest[i] >> 4));
        id += static_cast<char>('a' + (digest[i] & 0xf));
    }
    EXPECT_EQ(id, kBrowserExtensionId);
}

}  // namespace
}  // namespace tessiva::platform
