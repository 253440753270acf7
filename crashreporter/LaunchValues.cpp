/*
 * Reads the command line in one pass that pairs each flag with the argument after it, repairing
 * the text of known flags as it is stored. The component flag is kept as text until the pass ends
 * and only then read as a boolean.
 */
#include "crashreporter/LaunchValues.h"

#include <glib.h>

#include <array>
#include <utility>

namespace tessiva::crashreporter {

std::string repairedUtf8(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// Only the leading digits after an optional sign count: " -05" is true through its 5, while "0x1"
// stops at the x and is false, as are "-" and "no".
bool readBoolean(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n')) ++i;
    if (i == value.size()) return false;
    const char first = value[i];
    if (first == 'Y' || first == 'y' || first == 'T' || first == 't') return true;
    if (first == '+' || first == '-') ++i;
    bool nonZero = false;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) nonZero = nonZero || value[i] != '0';
    return nonZero;
}

LaunchValues readLaunchValues(const std::vector<std::string>& arguments) {
    LaunchValues values;
    std::optional<std::string> componentCrashed;
    const std::array<std::pair<std::string_view, std::optional<std::string>*>, 6> flags{{
        {"-mainAppPath", &values.mainAppPath},
        {"-crashedAppName", &values.crashedAppName},
        {"-componentCrashed", &componentCrashed},
        {"-windowTitle", &values.windowTitle},
        {"-email", &values.email},
        {"-watchedBid", &values.watchedBid},
    }};
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is passed over without taking the next argument.
        if (argument.size() < 2 || argument[0] != '-') continue;
        if (i + 1 >= arguments.size()) break;
        // Advancing `i` keeps a value from being read as a flag: in `-email -windowTitle X` the
        // email becomes "-windowTitle" and X is skipped.
        const std::string& value = arguments[++i];
        for (const auto& [flag, target] : flags) {
            if (argument == flag) *target = repairedUtf8(value);
        }
    }
    values.componentCrashed = componentCrashed && readBoolean(*componentCrashed);
    return values;
}

}  // namespace tessiva::crashreporter
