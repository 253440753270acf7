#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace tessiva {

// How the application shows itself: a foreground application with its windows and menu
// (regular), a background one (accessory), or one that never takes focus (prohibited).
enum class ActivationPolicy : int { regular = 0, accessory = 1, prohibited = 2 };
// "regular", "accessory", "prohibited", or "unknown(<value>)".
std::string policyName(ActivationPolicy policy);

// A window or alert as the registry sees it: an identity and a text for logs.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual std::string debugDescription() const = 0;
    // A window's title, or an alert's message text.
    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual std::optional<std::string> alertMessage() const { return std::nullopt; }
};
// "<debug description> - '<alert message or title>'", or the debug description alone.
std::string windowDescription(const ShellWindow& window);

// The application as the window registry needs it, free of any toolkit; the GTK
// program and the headless shell of tests implement it.
class ApplicationShell {
public:
    virtual ~ApplicationShell() = default;

    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Bring the application to the front, ignoring other applications.
    virtual void activateIgnoringOtherApps() = 0;
    // The same through the running-application object, with its option bits.
    virtual void activateRunningApplication(int options) = 0;
    // The name of the application's effective appearance.
    virtual std::string effectiveAppearanceName() const = 0;

    virtual bool isMainThread() const = 0;
    // Runs `work` later on the main thread.
    virtual void postToMain(std::function<void()> work) = 0;
    // `observer` is called on the main thread before any window of the process closes;
    // the window may be absent.
    virtual void observeWindowWillClose(std::function<void(const ShellWindow* window)> observer) = 0;
};

// The eight system appearance names; each text is the constant's own name.
inline constexpr const char* kAppearanceAqua = "NSAppearanceNameAqua";
inline constexpr const char* kAppearanceVibrantLight = "NSAppearanceNameVibrantLight";
inline constexpr const char* kAppearanceDarkAqua = "NSAppearanceNameDarkAqua";
inline constexpr const char* kAppearanceVibrantDark = "NSAppearanceNameVibrantDark";
inline constexpr const char* kAppearanceHighContrastAqua = "NSAppearanceNameAccessibilityHighContrastAqua";
inline constexpr const char* kAppearanceHighContrastVibrantLight =
    "NSAppearanceNameAccessibilityHighContrastVibrantLight";
inline constexpr const char* kAppearanceHighContrastDarkAqua = "NSAppearanceNameAccessibilityHighContrastDarkAqua";
inline constexpr const char* kAppearanceHighContrastVibrantDark =
    "NSAppearanceNameAccessibilityHighContrastVibrantDark";
// All eight: the plain, vibrant and high-contrast light names, then their dark twins.
inline constexpr std::array<const char*, 8> kSystemAppearanceNames{
    kAppearanceAqua,
    kAppearanceVibrantLight,
    kAppearanceDarkAqua,
    kAppearanceVibrantDark,
    kAppearanceHighContrastAqua,
    kAppearanceHighContrastVibrantLight,
    kAppearanceHighContrastDarkAqua,
    kAppearanceHighContrastVibrantDark,
};
inline constexpr int kActivateIgnoringOtherApps = 2;

}  // namespace tessiva
