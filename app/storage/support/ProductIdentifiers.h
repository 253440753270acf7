#pragma once

namespace tessiva::app {

// Names the stored data of the product is keyed by; other programs and older
// installations rely on them, so they never change.
inline constexpr const char* kMainBundleIdentifier = "com.brakvel.safari.Brakvel";
inline constexpr const char* kTeamIdentifier = "ZX9R4KDLQW";
// The application-group suite and the keychain access group share one name.
inline constexpr const char* kGroupSuiteName = "ZX9R4KDLQW.com.brakvel.safari.Brakvel";
inline constexpr const char* kApplicationGroupIdentifier = "ZX9R4KDLQW.com.brakvel.mac";
// The application-support folder of the product inside the group container.
inline constexpr const char* kAppSupportPrefix = "Library/Application Support/com.brakvel.safari.Brakvel";

}  // namespace tessiva::app
