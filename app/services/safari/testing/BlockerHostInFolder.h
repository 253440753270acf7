#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/storage/blockers/SafariBlockerType.h"
#include "platform/contentblocker/ContentBlockerHost.h"

namespace tessiva::app::testing {

// A content-blocker host of the seven blockers, their rule files, store and states all
// in `dir`; every blocker but the advanced one is a content blocker.
inline std::shared_ptr<platform::ContentBlockerHost> blockerHostIn(const std::filesystem::path& dir) {
    std::map<std::string, platform::ContentBlockerHost::Blocker> blockers;
    for (auto type : allSafariBlockerTypes())
        blockers[std::string(bundleIdentifier(type))] = {dir / std::string(rawValue(type)),
                                                         type != SafariBlockerType::advanced};
    return std::make_shared<platform::ContentBlockerHost>(blockers, dir / "store", dir / "states");
}

}  // namespace tessiva::app::testing
