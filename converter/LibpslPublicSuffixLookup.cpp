/*
 * Finds a host's public suffix with libpsl and falls back to the text after the last dot when the
 * list gives no usable cut. One shared instance is built on first request, under a mutex, and
 * serves callers until setPublicSuffixLookup replaces it.
 */
#include "converter/LibpslPublicSuffixLookup.h"

#include <fmt/format.h>
#include <libpsl.h>

#include <mutex>

#include "converter/StringUtils.h"
#include "shared/logger/Logger.h"

namespace tessiva::converter {

namespace {

std::mutex gLookupMutex;
std::shared_ptr<const PublicSuffixLookup> gLookup;

// A host without a dot is its own last label.
std::optional<PublicSuffix> lastLabel(std::string_view host) {
    const std::size_t dot = host.rfind('.');
    std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (label.empty()) return std::nullopt;
    return PublicSuffix{std::string(label), false};
}

}  // namespace

LibpslPublicSuffixLookup::LibpslPublicSuffixLookup(const std::string& dataPath) {
    ctx_ = psl_load_file(dataPath.c_str());
    if (ctx_ == nullptr) ctx_ = psl_latest(nullptr);
    if (ctx_ == nullptr)
        LogError(fmt::format("Cannot load the public suffix list from {}; «name.*» domains match only last labels",
                             dataPath));
}

LibpslPublicSuffixLookup::~LibpslPublicSuffixLookup() {
    if (ctx_ != nullptr) psl_free(ctx_);
}

std::optional<PublicSuffix> LibpslPublicSuffixLookup::parsePublicSuffix(std::string_view host) const {
    // libpsl reads a C string, so an embedded NUL would silently shorten the host.
    if (host.empty() || host.back() == '.' || host.find('\0') != std::string_view::npos) return std::nullopt;
    if (ctx_ == nullptr) return lastLabel(host);
    // The list is lower case; the answer is cut from the host as written.
    const std::string lowered = asciiLowercase(host);
    const char* suffix = psl_unregistrable_domain(ctx_, lowered.c_str());
    if (suffix == nullptr) return lastLabel(host);
    // The suffix points into `lowered`, which must stay alive until the last use of it. For
    // "Shop.Example.CO.UK" the offset is 13, and the host cut there gives "CO.UK".
    const auto offset = static_cast<std::size_t>(suffix - lowered.c_str());
    if (offset >= host.size()) return lastLabel(host);
    std::string_view cut = host.substr(offset);
    if (!cut.empty() && cut.front() == '.') cut.remove_prefix(1);
    if (cut.empty()) return lastLabel(host);
    // NO_STAR_RULE leaves out the implicit "*" rule, so a last label absent from the list is not
    // reported as ICANN.
    const bool icann = psl_is_public_suffix2(ctx_, suffix, PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
    return PublicSuffix{std::string(cut), icann};
}

std::shared_ptr<const PublicSuffixLookup> publicSuffixLookup() {
    std::lock_guard lock(gLookupMutex);
    if (!gLookup) gLookup = std::make_shared<LibpslPublicSuffixLookup>();
    return gLookup;
}

// Callers holding the former lookup keep it alive through their own pointer. Setting null makes
// the next publicSuffixLookup() build the default one again.
void setPublicSuffixLookup(std::shared_ptr<const PublicSuffixLookup> lookup) {
    std::lock_guard lock(gLookupMutex);
    gLookup = std::move(lookup);
}

}  // namespace tessiva::converter
