#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::extension::localized::base {

// The popup's texts, from the extension's table "Localizable" (English where the
// user's language has none, the key where English has none either). Each is looked up
// once per process, on first use.
//
// The site panel and the view state. The two counters are formats that take the
// count as an integer (%1$lld) and as grouped decimal text (%2$@).
const std::string& item_title_secure_page();
const std::string& item_hint_domain_protection_off();
const std::string& item_stats_ads_blocked();
const std::string& item_stats_trackers_blocked();
const std::string& item_attention_title_health_check_trouble();
const std::string& item_title_block_element();
const std::string& item_title_report_an_issue();

// The information panels.
const std::string& info_title_main_app_not_running();
const std::string& info_base_common_subtitle();
const std::string& info_button_title_launch();
const std::string& info_button_title_launching();
const std::string& info_title_failed_launch_main_app();
const std::string& info_error_subtitle();
const std::string& info_common_button_title_try_again();
const std::string& info_title_protection_disabled();
const std::string& info_button_title_enable();
const std::string& info_button_title_enabling();
const std::string& info_title_failed_enable_protection();
const std::string& info_title_something_went_wrong();
const std::string& info_subtitle_restart_app();
const std::string& info_button_title_restart();
const std::string& info_button_title_restarting();
const std::string& info_title_failed_restart_main_app();
const std::string& info_title_set_up_ad_blocker();
const std::string& info_subtitle_set_up_ad_blocker();
const std::string& info_button_title_open_main_app();
const std::string& info_button_title_opening();

// Every key above, in this order.
const std::vector<std::string_view>& allKeys();

}  // namespace tessiva::extension::localized::base
