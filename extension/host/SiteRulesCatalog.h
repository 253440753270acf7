#pragma once

#include <nlohmann/json.hpp>

#include "engine/WebExtension.h"

namespace tessiva::extension {

// Every site's advanced rules ahead of any visit, for the browser to register before
// pages load: {"generic": the payload of a host no rule names, "hosts": {host: payload}}
// with only the hosts whose pages get something else (a rule of their own, or a generic
// one excepted there). A payload is what a top page of the host gets from
// "requestRules"; a host's rules hold for its subdomains that are not listed
// themselves. With `rulesOn` false, or without an engine, every page gets nothing.
nlohmann::json siteRulesCatalog(engine::WebExtension& webExtension, bool rulesOn);

}  // namespace tessiva::extension
