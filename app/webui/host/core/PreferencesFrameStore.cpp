/*
 * Stores a window frame as four numbers in one text and reads it back with strict checks.
 */
#include "app/webui/host/core/PreferencesFrameStore.h"

#include <fmt/format.h>

#include <sstream>

namespace tessiva::webui {

std::optional<Rect> PreferencesFrameStore::load(const std::string& key) {
    auto text = defaults_->stringForKey("WindowFrame." + key);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    Rect r;
    std::string rest;
    // Reading a further word must fail, so "0 0 800 640 9" is refused, as is a text with three
    // numbers or a side below 1.
    if (!(in >> r.x >> r.y >> r.width >> r.height) || (in >> rest) || r.width < 1 || r.height < 1 ||
        r.width > 100000 || r.height > 100000)
        return std::nullopt;  // a damaged entry is ignored, the window keeps its default frame
    return r;
}

bool PreferencesFrameStore::save(const std::string& key, const Rect& f) {
    return defaults_->set("WindowFrame." + key, platform::PreferenceValue(fmt::format("{} {} {} {}", f.x, f.y, f.width, f.height)));
}

}  // namespace tessiva::webui
