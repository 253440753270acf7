/*
 * Compares navigation targets with one entry page and filters links before they reach the link
 * opener. decide() normalizes the destination and allows it when it equals the stored entry;
 * otherwise handoffCancelled() logs the reason or passes an http or https URL to ExternalLinkGate.
 * The gate parses the text again and applies its own scheme and host checks, so it can also be
 * called directly with a page's value. Schemes are compared in lower case but logged as written.
 */
#include "app/webui/host/policy/NavigationPolicy.h"

#include <glib.h>

#include <algorithm>

#include "app/webui/rpc/LogText.h"
#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 0x7F become where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriDeleter>;

Uri parse(const std::string& text) {
    // A URL holds no raw white space or control characters; GLib would take some of
    // them inside a host.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return nullptr;
    // The loop above also refuses a NUL byte, so c_str() hands over the whole text. The ENCODED
    // flag keeps an escape such as %2F from turning into a slash before URLs are compared.
    return Uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

}  // namespace

std::optional<std::string> schemeOf(const std::string& url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const unsigned char c = url[i];
        if (c == ':') return url.substr(0, i);
        // Stops at the first character a scheme cannot hold, so a later colon does not count:
        // "docs/a:b" ends at the slash and has no scheme.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

void ExternalLinkGate::open(const ScriptValue* candidate) {
    const std::string* text = candidate ? candidate->asString() : nullptr;
    if (!text) {
        LogError(std::string("External link rejected: body is not a string, got type ") +
                 std::string(typeNameOf(candidate)));
        return;
    }
    open(*text);
}

void ExternalLinkGate::open(const std::string& candidate) {
    Uri uri = parse(candidate);
    if (!uri) {
        LogError("External link rejected: unparseable value");
        return;
    }
    const auto written = schemeOf(candidate);
    const std::string scheme = lower(written.value_or(""));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        LogError("External link rejected: disallowed scheme " + (written ? escapedForLog(*written) : "nil"));
        return;
    }
    const char* host = g_uri_get_host(uri.get());
    if (scheme != "mailto" && (!host || !*host)) {
        LogError("External link rejected: URL without a host");
        return;
    }
    linkOpener_->open(candidate);
}

// An entry URL that does not parse leaves entry_ empty, and decide() then cancels whatever it is
// given.
NavigationPolicy::NavigationPolicy(std::string entryURL, std::shared_ptr<ExternalLinkGate> gate)
    : entry_(normalized(entryURL)), gate_(std::move(gate)) {}

std::optional<std::string> NavigationPolicy::normalized(const std::string& url) {
    // Parsing removes dot segments; the scheme and host compare without case.
    Uri uri = parse(url);
    if (!uri) return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    // User info, port, query and fragment are carried over unchanged, so a URL that differs from
    // the entry in one of them, such as an added "#top", is not equal to it. The lowered
    // temporaries live until the full expression ends, which keeps their c_str() pointers valid
    // during the build.
    Uri rebuilt(g_uri_build(G_URI_FLAGS_ENCODED, lower(g_uri_get_scheme(uri.get())).c_str(), g_uri_get_userinfo(uri.get()),
                            host ? lower(host).c_str() : nullptr, g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                            g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    char* text = g_uri_to_string(rebuilt.get());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

NavigationPolicy::Decision NavigationPolicy::decide(const std::optional<std::string>& destination,
                                                    bool handOffWebLinks) {
    if (destination && entry_) {
        const auto target = normalized(*destination);
        if (target && *target == *entry_) return Decision::allow;
    }
    handoffCancelled(destination, handOffWebLinks);
    return Decision::cancel;
}

void NavigationPolicy::handoffCancelled(const std::optional<std::string>& destination, bool handOffWebLinks) {
    if (!destination) {
        LogError("Navigation cancelled: nil destination");
        return;
    }
    const auto written = schemeOf(*destination);
    const std::string scheme = lower(written.value_or(""));
    if (scheme == "http" || scheme == "https") {
        if (handOffWebLinks)
            gate_->open(*destination);
        else
            LogError("Navigation cancelled: web destination not opened by the user");
        return;
    }
    LogError("Navigation cancelled: non-web destination scheme " + (written ? escapedForLog(*written) : "unknown"));
}

}  // namespace tessiva::webui
