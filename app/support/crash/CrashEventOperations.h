#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crash/CrashEvent.h"

namespace tessiva::app {

using crash::CrashEvent;

// The name under which crashes without a "component" tag are remembered.
inline constexpr const char* kMainComponentName = "app.main";

// A crash of another program of the product: a non-empty "component" tag.
bool isComponentCrash(const CrashEvent& event);
// Extra "Comment" and the tag "email_hash": SHA-1 of the address, or "none".
void setComment(CrashEvent& event, const std::string& comment, const std::string& email);
// Merge into the extra data or the tags; the given values win.
void addExtra(CrashEvent& event, const nlohmann::json& values);
void addTags(CrashEvent& event, const std::map<std::string, std::string>& tags);
// The event as JSON bytes, so that one program can pass it to another; nothing (logged)
// when it cannot be serialised.
std::optional<std::string> jsonData(const CrashEvent& event);
std::optional<CrashEvent> eventFrom(const std::string& bytes);

}  // namespace tessiva::app
