/*
 * Performs HTTP requests with libcurl, either blocking the caller or queued on a background
 * thread. stream builds a new handle for each request and feeds the body to a sink; perform wraps
 * it to collect the body in a string. sendRequest queues a job that calls perform, repeats it on
 * passing failures and hands the result to the completion on the worker thread. Jobs run one at a
 * time in the order queued, so a slow one delays those behind it. The queue and the stop flag are
 * shared under mutex_, with wake_ signalling changes to either.
 */
#include "shared/url/URLSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>

#include "shared/logger/Logger.h"
#include "shared/url/CheckedTransfer.h"

namespace tessiva {

namespace {

// The code picked here decides whether sendRequest tries again, through isRetryable. `detail` is
// libcurl's error buffer and is added to the general text only when something was written to it.
URLError errorFor(CURLcode code, const char* detail) {
    URLError error;
    error.description = std::string(curl_easy_strerror(code)) + (detail && *detail ? std::string(": ") + detail : "");
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: error.code = URLError::timedOut; break;
        case CURLE_COULDNT_CONNECT: error.code = URLError::cannotConnectToHost; break;
        case CURLE_COULDNT_RESOLVE_HOST: error.code = URLError::cannotFindHost; break;
        case CURLE_COULDNT_RESOLVE_PROXY: error.code = URLError::dnsLookupFailed; break;
        // These mean the connection broke during the exchange, so they share one retryable code.
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: error.code = URLError::networkConnectionLost; break;
        case CURLE_ABORTED_BY_CALLBACK: error.code = URLError::cancelled; break;
        case CURLE_URL_MALFORMAT: error.code = URLError::badURL; break;
        case CURLE_UNSUPPORTED_PROTOCOL: error.code = URLError::unsupportedURL; break;
        case CURLE_TOO_MANY_REDIRECTS: error.code = URLError::httpTooManyRedirects; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: error.code = URLError::secureConnectionFailed; break;
        default: error.code = URLError::unknown; break;
    }
    return error;
}

size_t passBody(char* bytes, size_t size, size_t count, void* target) {
    // stream passes the address of its sink parameter, which lives until the transfer returns.
    const auto& sink = *static_cast<const URLSession::BodySink*>(target);
    // Any other count than the one offered makes libcurl end the transfer.
    return sink(std::string_view(bytes, size * count)) ? size * count : 0;
}

size_t appendHeader(char* bytes, size_t size, size_t count, void* target) {
    std::string_view line(bytes, size * count);
    auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
    // A new status line starts a new response (after redirects or 100 Continue).
    if (line.starts_with("HTTP/")) headers.clear();
    // A line without a colon, such as the blank one that ends the headers, adds nothing. Repeated
    // headers stay separate entries in the order received.
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

// A code is read only together with its domain, as the same number can mean different things in
// each.
bool URLError::isRetryable() const {
    if (domain == Domain::url) {
        return code == timedOut || code == networkConnectionLost || code == cannotConnectToHost ||
               code == cannotFindHost || code == dnsLookupFailed;
    }
    return domain == Domain::posix && code == EPROTOTYPE;
}

void URLSession::perform(const URLRequest& request, std::optional<std::string>& data,
                         std::optional<URLResponse>& response, std::optional<URLError>& error) {
    data.reset();
    std::string body;
    stream(
        request,
        [&body](std::string_view bytes) {
            body.append(bytes);
            return true;
        },
        response, error);
    // A failed transfer still yields the part of the body that arrived. No data means failure
    // before the first byte, while a success with an empty body gives an empty string.
    if (!body.empty() || !error) data = std::move(body);
}

void URLSession::stream(const URLRequest& request, const BodySink& sink, std::optional<URLResponse>& response,
                        std::optional<URLError>& error) {
    // A local static is initialised once even when several threads get here together, so the
    // global set-up comes before the first handle.
    static CurlGlobal global;
    response.reset();
    error.reset();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        error = URLError{URLError::Domain::url, URLError::unknown, "cannot create a transfer"};
        return;
    }
    URLResponse head;
    char detail[CURL_ERROR_SIZE] = {};
    curl_slist* headerList = nullptr;
    // libcurl copies each line, so the temporary string may go. The list itself must outlive the
    // transfer, which is why it is owned at this level.
    for (const auto& [name, value] : request.headers) headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList, curl_slist_free_all);

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    // Keeps libcurl from using signals for time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (request.idleTimeout) {
        // A slow link still finishes; a silent one ends. libcurl measures in whole seconds.
        const auto idleSeconds = std::max<long>(1, static_cast<long>((request.idleTimeout->count() + 999) / 1000));
        // Zero lifts the limit on the whole transfer; only connecting and silence are limited in
        // this branch.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout->count()));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Rounded up and at least 1, since 0 would switch the check off: 1500 ms gives 2 seconds,
        // 200 ms gives 1.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    } else {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, passBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &head.headers);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        // This changes only the method word; it is the body options below that make libcurl send a
        // body. POST and PUT get one even when empty, other methods only when there is something
        // to send.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
            // libcurl keeps this pointer without copying, so `request` must stay unchanged until
            // the transfer ends. The explicit size allows zero bytes in the body.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    CURLcode code = CURLE_OK;
    std::optional<std::string> refusal;
    std::string refusedURL;
    if (request.mayConnectTo) {
        CheckedTransfer transfer{request.url, ProxySetting{}, request.mayConnectTo, std::nullopt, 16};
        // The time-out then covers the whole chain of redirects, not each hop. With an idle
        // time-out the chain has no fixed end.
        if (!request.idleTimeout) transfer.deadline = std::chrono::steady_clock::now() + request.timeout;
        auto outcome = performChecked(handle, transfer, sink);
        code = outcome.code;
        refusal = std::move(outcome.refusal);
        refusedURL = std::move(outcome.finalURL);
    } else {
        code = curl_easy_perform(handle);
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.statusCode);
    // A status of 0 means no answer came. A transfer that breaks off after the headers sets both
    // `response` and `error`.
    if (head.statusCode != 0) response = std::move(head);
    // Tested before the code, because a refusal also carries CURLE_COULDNT_CONNECT and would
    // otherwise lose its explanation.
    if (refusal) {
        error = URLError{URLError::Domain::url, URLError::cannotConnectToHost,
                         "refused to connect to a loopback, private or link-local address (" + refusedURL + ")" +
                             (refusal->empty() ? "" : ": " + *refusal)};
    } else if (code == CURLE_WRITE_ERROR) {
        // The sink returned false. Reported as cancelled, which is not retried; errorFor would
        // call it unknown.
        error = URLError{URLError::Domain::url, URLError::cancelled, "the body was refused"};
    } else if (code != CURLE_OK) {
        error = errorFor(code, detail);
    }
}

URLSession::URLSession() : thread_([this] { worker(); }) {}

// Waits for every job already queued, since the worker leaves only once the queue is empty. It
// must run on another thread than the worker, as a thread cannot join itself.
URLSession::~URLSession() {
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void URLSession::worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(mutex_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            // An empty queue after the wait can only mean stopping.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so a completion may call sendRequest on the same session.
        job();
    }
}

// `maxRetries` counts all attempts, the first included: with 3, the third failure raises
// `attempts` to 4 and ends the loop. Both 0 and 1 give a single attempt. Retries follow at once,
// without a pause, and the completion is called once, with the results of the last attempt.
void URLSession::sendRequest(URLRequest request, unsigned maxRetries, Completion completion) {
    auto job = [request = std::move(request), maxRetries, completion = std::move(completion)] {
        unsigned attempts = 1;
        for (;;) {
            // Declared inside the loop, so nothing from a failed attempt reaches the next.
            std::optional<std::string> data;
            std::optional<URLResponse> response;
            std::optional<URLError> error;
            perform(request, data, response, error);
            if (!error) return completion(std::move(data), std::move(response), std::nullopt);
            LogVerbose("Request failed with error: " + error->description);
            if (!error->isRetryable()) return completion(std::move(data), std::move(response), std::move(error));
            LogVerbose("Request retries count: " + std::to_string(attempts));
            ++attempts;
            if (attempts > maxRetries) {
                LogVerbose("Request - exceeded limit");
                return completion(std::move(data), std::move(response), std::move(error));
            }
            LogVerbose("New attemp to send request");
        }
    };
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

}  // namespace tessiva
