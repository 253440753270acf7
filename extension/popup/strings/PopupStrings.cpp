/*
 * Gives the popup its texts: a macro turns key names into accessor functions, each holding a
 * function-local LocalizedKey. The first call of an accessor builds that object and asks
 * extensionBundle for the bundle; later calls return the same string by reference. allKeys() is a
 * separate list of the same names, which the tests walk to check the string table.
 */
#include "extension/popup/strings/PopupStrings.h"

#include "extension/host/ExtensionBundle.h"
#include "extension/popup/strings/LocalizedKey.h"

namespace tessiva::extension::localized::base {

// The # operator makes the function name the table key as well:
// TESSIVA_POPUP_KEY(info_error_subtitle) defines info_error_subtitle(), which looks up
// "info_error_subtitle". Renaming an accessor therefore changes the key it reads, and the table
// entry must be renamed with it.
#define TESSIVA_POPUP_KEY(name)                                         \
    const std::string& name() {                                         \
        static const LocalizedKey key(#name, extensionBundle);          \
        return key.text();                                              \
    }

TESSIVA_POPUP_KEY(item_title_secure_page)
TESSIVA_POPUP_KEY(item_hint_domain_protection_off)
TESSIVA_POPUP_KEY(item_stats_ads_blocked)
TESSIVA_POPUP_KEY(item_stats_trackers_blocked)
TESSIVA_POPUP_KEY(item_attention_title_health_check_trouble)
TESSIVA_POPUP_KEY(item_title_block_element)
TESSIVA_POPUP_KEY(item_title_report_an_issue)
TESSIVA_POPUP_KEY(info_title_main_app_not_running)
TESSIVA_POPUP_KEY(info_base_common_subtitle)
TESSIVA_POPUP_KEY(info_button_title_launch)
TESSIVA_POPUP_KEY(info_button_title_launching)
TESSIVA_POPUP_KEY(info_title_failed_launch_main_app)
TESSIVA_POPUP_KEY(info_error_subtitle)
TESSIVA_POPUP_KEY(info_common_button_title_try_again)
TESSIVA_POPUP_KEY(info_title_protection_disabled)
TESSIVA_POPUP_KEY(info_button_title_enable)
TESSIVA_POPUP_KEY(info_button_title_enabling)
TESSIVA_POPUP_KEY(info_title_failed_enable_protection)
TESSIVA_POPUP_KEY(info_title_something_went_wrong)
TESSIVA_POPUP_KEY(info_subtitle_restart_app)
TESSIVA_POPUP_KEY(info_button_title_restart)
TESSIVA_POPUP_KEY(info_button_title_restarting)
TESSIVA_POPUP_KEY(info_title_failed_restart_main_app)
TESSIVA_POPUP_KEY(info_title_set_up_ad_blocker)
TESSIVA_POPUP_KEY(info_subtitle_set_up_ad_blocker)
TESSIVA_POPUP_KEY(info_button_title_open_main_app)
TESSIVA_POPUP_KEY(info_button_title_opening)

#undef TESSIVA_POPUP_KEY

const std::vector<std::string_view>& allKeys() {
    // Written by hand beside the accessors: a key added above but not here still compiles, yet the
    // test of the shipped table does not see it. The views point at string literals, so they stay
    // valid for the whole process.
    static const std::vector<std::string_view> keys{
        "item_title_secure_page",
        "item_hint_domain_protection_off",
        "item_stats_ads_blocked",
        "item_stats_trackers_blocked",
        "item_attention_title_health_check_trouble",
        "item_title_block_element",
        "item_title_report_an_issue",
        "info_title_main_app_not_running",
        "info_base_common_subtitle",
        "info_button_title_launch",
        "info_button_title_launching",
        "info_title_failed_launch_main_app",
        "info_error_subtitle",
        "info_common_button_title_try_again",
        "info_title_protection_disabled",
        "info_button_title_enable",
        "info_button_title_enabling",
        "info_title_failed_enable_protection",
        "info_title_something_went_wrong",
        "info_subtitle_restart_app",
        "info_button_title_restart",
        "info_button_title_restarting",
        "info_title_failed_restart_main_app",
        "info_title_set_up_ad_blocker",
        "info_subtitle_set_up_ad_blocker",
        "info_button_title_open_main_app",
        "info_button_title_opening",
    };
    return keys;
}

}  // namespace tessiva::extension::localized::base
