/*
 * Fetches one document over http(s) or from a local file and returns its body, or throws an
 * FlmError. fetch() first judges the URL's scheme; a file goes to readLocalFile, anything else
 * through a libcurl handle set up from the options. With publicAddressesOnly the transfer runs in
 * performChecked, which is given a rule for the addresses it may connect to; otherwise libcurl
 * performs it directly. Either way the bytes collect in one Sink, which enforces the size limit,
 * and the result code and HTTP status are examined before the body is handed out.
 */
#include "flm/library/Downloader.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "flm/library/Error.h"
#include "flm/library/LocalFile.h"
#include "flm/library/Url.h"
#include "shared/url/CheckedTransfer.h"
#include "shared/url/PublicAddress.h"

namespace tessiva::flm::library {

namespace {

struct Sink {
    std::string body;
    size_t maxBytes = 0;
    bool tooLarge = false;

    bool take(std::string_view bytes) {
        // A body of exactly maxBytes is accepted. With the default of 67,108,864 and 67,108,000
        // bytes held, a piece of 1,000 would make 67,109,000, so it is dropped whole and the flag
        // tells fetch() why the transfer stopped.
        if (body.size() + bytes.size() > maxBytes) {
            tooLarge = true;
            return false;  // aborts the transfer
        }
        body.append(bytes);
        return true;
    }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    return static_cast<Sink*>(user)->take(std::string_view(data, size * count)) ? size * count : 0;
}

// A local list of the largest size is read in well under a second; the network's
// time-out would let a stalling file hold a check, or an import's open transaction, for
// a minute.
constexpr std::chrono::milliseconds kLocalReadBound{10000};

constexpr long kMaxRedirects = 5;

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

CurlDownloader::CurlDownloader() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string CurlDownloader::fetch(const std::string& url, const DownloadOptions& options) {
    const auto parts = parseUrl(url);
    if (!parts) throw errors::invalidConfiguration("Malformed URL: " + url);
    const bool file = parts->scheme == "file";
    if (!file && parts->scheme != "http" && parts->scheme != "https")
        throw errors::invalidConfiguration("Unsupported URL scheme: " + url);
    if (file && !options.allowFileUrls) throw errors::invalidConfiguration("File URLs are not allowed here: " + url);
    // Local files are read here, not by libcurl: its reader blocks on a named pipe and
    // knows no folder a file must stay in.
    if (file) {
        const auto path = localPathOf(url);
        if (!path) throw errors::invalidConfiguration("Not a local file: " + url);
        // The shorter time wins: the default 60,000 ms is cut to 10,000, while a timeout of 3,000
        // stays.
        return readLocalFile(*path, LocalReadLimits{options.maxBytes, std::min(options.timeout, kLocalReadBound),
                                                    options.confineToFolder});
    }

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) throw errors::other("Cannot create an HTTP client");
    Sink sink;
    sink.maxBytes = options.maxBytes;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are limited as well, so a server cannot send the transfer on to a file URL
    // or another protocol.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads 0 as no time limit, so a zero or negative timeout is raised to 1 ms.
    const long timeoutMs = std::max<long>(1, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tessiva filter-list manager");
    switch (options.proxyMode) {
        case ProxyMode::system:
            break;  // libcurl reads the usual proxy environment variables
        case ProxyMode::none:
            curl_easy_setopt(c, CURLOPT_PROXY, "");
            curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
            break;
        case ProxyMode::custom:
            curl_easy_setopt(c, CURLOPT_PROXY, options.customProxy.c_str());
            break;
    }

    CURLcode rc = CURLE_OK;
    if (options.publicAddressesOnly) {
        const ProxySetting proxy{options.proxyMode == ProxyMode::none     ? ProxySetting::Mode::none
                                 : options.proxyMode == ProxyMode::custom ? ProxySetting::Mode::custom
                                                                          : ProxySetting::Mode::system,
                                 options.customProxy};
        CheckedTransfer transfer{url, proxy, isPublicAddress, std::chrono::steady_clock::now() + options.timeout,
                                 kMaxRedirects};
        const auto& own = options.ownAddress;
        // The exception for the user's own address needs an exact string match with url.
        // localAddresses is compared as text, so its entries need the form addressLiteral
        // produces.
        if (own && url == own->url)
            transfer.firstHopMayConnectTo = [&own](const sockaddr& address) {
                if (own->anyLocalAddress || isPublicAddress(address)) return true;
                const auto& chosen = own->localAddresses;
                return std::find(chosen.begin(), chosen.end(), addressLiteral(address)) != chosen.end();
            };
        const auto outcome = performChecked(c, transfer, [&sink](std::string_view bytes) { return sink.take(bytes); });
        // Stored before the refusals are thrown, so the caller learns what the host resolved to
        // even when the connection was refused.
        if (own && own->resolvedTo && url == own->url) *own->resolvedTo = outcome.firstHopAddresses;
        // A finalURL equal to url means the refusal hit the list's own address and not a redirect
        // elsewhere; a refused redirect gets the general AddressRefused below.
        if (outcome.refusal && own && url == own->url && outcome.finalURL == url)
            throw OwnAddressRefused(url, *outcome.refusal, own->localAddresses);
        if (outcome.refusal) throw AddressRefused(outcome.finalURL, *outcome.refusal);
        rc = outcome.code;
    } else {
        rc = curl_easy_perform(c);
    }
    if (rc != CURLE_OK) {
        const std::string text = std::string(curl_easy_strerror(rc)) + " (" + url + ")";
        switch (rc) {
            case CURLE_OPERATION_TIMEDOUT:
                throw errors::timedOut(text);
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT:
                throw errors::invalidConfiguration(text);
            case CURLE_WRITE_ERROR:
                // A write error is also what Sink's own abort looks like; the flag separates an
                // oversized document from other write failures.
                if (sink.tooLarge) throw errors::bodyRecovery("The document is larger than allowed (" + url + ")");
                throw errors::bodyRecovery(text);
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_BAD_CONTENT_ENCODING:
                throw errors::bodyRecovery(text);
            default:
                throw errors::network(text);
        }
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // By default libcurl doesn't treat an HTTP error status as a failure, so a 404 page can arrive
    // with CURLE_OK and has to be stopped at this point; 204 or 206 is refused too.
    if (status != 200) throw errors::httpStatus(static_cast<uint32_t>(status), url);
    return std::move(sink.body);
}

}  // namespace tessiva::flm::library
