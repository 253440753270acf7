#pragma once

#include <memory>

#include "app/storage/support/ProductIdentifiers.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::test_support {

// A standard-domain store of the main application in a temporary folder.
struct StandardDefaultsFixture {
    tessiva::testing::TempDir dir;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(kMainBundleIdentifier, dir.path());
    platform::PreferenceDictionary stored() const {
        return defaults->persistentDomain(kMainBundleIdentifier).value_or(platform::PreferenceDictionary{});
    }
};

}  // namespace tessiva::app::test_support
