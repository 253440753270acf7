/*
 * Keeps crash reports as JSON files in one folder per bundle and posts them to a configured
 * service. Starting the client publishes the options and arms the crash handler, captured events
 * land in the same folder, and a send-all reads that folder on a detached thread. The options are
 * immutable and shared by pointer, so a send-all already under way keeps its own set when a later
 * start replaces them. Until the first start, capturing does nothing and sending completes with an
 * error.
 */
#include "platform/crash/CrashClient.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/crash/CrashHandler.h"
#include "platform/runtime/SignalStack.h"
#include "shared/url/URLSession.h"

namespace tessiva::crash {
namespace {

// Guards logOutput and currentOptions. It is held just long enough to copy or replace a pointer,
// and emit takes it too, so calling emit with it held would deadlock.
std::mutex stateMutex;
std::shared_ptr<LogOutput> logOutput;
std::shared_ptr<const Options> currentOptions;
std::mutex sendMutex;  // one send-all at a time
std::mutex idleMutex;
std::condition_variable idle;
int running = 0;  // send-alls started and not yet ended

void emit(const char* level, const std::string& text) {
    // The copy keeps the output alive and lets log run unlocked, so a log implementation may
    // itself call setLogOutput.
    std::shared_ptr<LogOutput> output;
    {
        std::lock_guard lock(stateMutex);
        output = logOutput;
    }
    if (output) output->log(fmt::format("[Crash] [{}] {}", level, text));
}

void debugLine(const Options& options, const std::string& text) {
    if (options.debug) emit("debug", text);
}

bool isHttpAddress(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

std::string reportHead(const Options& options, const std::string& eventId) {
    nlohmann::json head = nlohmann::json::object();
    head["event_id"] = eventId;
    head["platform"] = "native";
    if (options.release) head["release"] = *options.release;
    if (options.dist) head["dist"] = *options.dist;
    head["tags"] = options.tags;
    // Extras that are not an object become an empty one, because CrashEvent::fromJson rejects a
    // report whose "extra" is anything else.
    head["extra"] = options.extras.is_object() ? options.extras : nlohmann::json::object();
    // With the replace handler, invalid UTF-8 in a tag or release turns into the replacement
    // character; the default handler would throw here.
    std::string text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Dropping the last "}" leaves an open object such as {"event_id":"ab","tags":{}. It has at
    // least one member by now, so the handler can go on with a comma.
    text.pop_back();  // the handler completes the object
    return text;
}

// Writes a hidden temporary file in the target folder and renames it into place, which replaces a
// file of the same name in one step. A send-all running meanwhile skips the dot name and so never
// picks up a half-written report.
bool writeAtomically(const std::filesystem::path& folder, const std::string& name, const std::string& content) {
    const auto temp = folder / ("." + name + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // fsync stands first in the condition so that it is called even after a failed write, while
    // the earlier failure is still kept in the result.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (ok) ok = ::rename(temp.c_str(), (folder / name).c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// One POST; the error text or nothing.
std::optional<std::string> post(const Options& options, const std::string& body) {
    URLRequest request;
    // Dereferenced unchecked: sendAll has already refused a missing or empty address.
    request.url = *options.serviceAddress;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    if (!options.serviceKey.empty()) request.headers.emplace_back("X-Crash-Key", options.serviceKey);
    request.body = body;
    request.timeout = options.timeout;
    std::optional<std::string> data;
    std::optional<URLResponse> response;
    std::optional<URLError> error;
    URLSession::perform(request, data, response, error);
    if (error) return "sending a crash report failed: " + error->description;
    // A missing response counts as a failure and is shown as status -1. Of the statuses, 200 to
    // 299 pass; a 304, for instance, is an error.
    if (!response || response->statusCode < 200 || response->statusCode > 299) {
        return fmt::format("the crash-report service answered with status {}", response ? response->statusCode : -1);
    }
    return std::nullopt;
}

std::optional<std::string> sendAll(const Options& options) {
    if (!options.serviceAddress || options.serviceAddress->empty()) {
        return std::string("no crash-report service address is configured");
    }
    if (!isHttpAddress(*options.serviceAddress)) return std::string("the crash-report service address is not http or https");
    const auto folder = reportsFolder(options.cacheDirectory, options.bundleName);
    // The paths are collected before any is processed, since the loop below renames files in this
    // same folder while it works.
    std::vector<std::filesystem::path> reports;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        // Leaves out temporary files, which start with a dot, and reports set aside earlier:
        // "x.json.bad" has the extension ".bad".
        if (entry.is_regular_file(ec) && name.front() != '.' && entry.path().extension() == ".json") {
            reports.push_back(entry.path());
        }
    }
    std::sort(reports.begin(), reports.end());
    std::optional<std::string> firstError;
    std::vector<std::filesystem::path> handled;
    for (const auto& path : reports) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::optional<CrashEvent> event;
        try {
            event = CrashEvent::fromJson(nlohmann::json::parse(text.str()));
        } catch (const std::exception& error) {
            // Kept aside under another name so that it is neither resent nor lost.
            emit("error", fmt::format("Unreadable crash report {}: {}", path.filename().string(), error.what()));
            std::filesystem::rename(path, path.string() + ".bad", ec);
            if (!firstError) firstError = "unreadable crash report " + path.filename().string();
            continue;
        }
        // Recorded before the hook and the post, so under DeleteBehaviour::always a report is
        // deleted even if it was dropped or its post failed. Unreadable reports never get here and
        // stay on disk as ".bad" files.
        handled.push_back(path);
        // A dropped event sets no error, so under onSuccess its file is still removed at the end.
        if (options.beforeSend) event = options.beforeSend(std::move(*event));
        if (!event) {
            debugLine(options, "Event dropped by the before-send hook: " + path.filename().string());
            continue;
        }
        if (auto error = post(options, event->serialize().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
            emit("error", *error);
            if (!firstError) firstError = error;
            continue;
        }
        debugLine(options, "Sent crash report " + event->eventId);
    }
    // Success is judged over the whole run. If the second of three reports fails, onSuccess keeps
    // all three files, and the next send-all posts them again.
    const bool remove = options.deleteBehaviour == DeleteBehaviour::always ||
                        (options.deleteBehaviour == DeleteBehaviour::onSuccess && !firstError);
    if (remove) {
        for (const auto& path : handled) std::filesystem::remove(path, ec);
    }
    return firstError;
}

}  // namespace

std::filesystem::path reportsFolder(const std::filesystem::path& cacheDirectory, const std::string& bundleName) {
    return cacheDirectory / kStoreFolderName / bundleName / "Reports";
}

// Draws 16 random bytes and prints each as two digits, zero-padded, so 0x0a gives "0a" and the id
// is 32 characters long. getrandom may be interrupted or return fewer bytes than asked, hence the
// loop; any other failure throws.
std::string CrashClient::newEventId() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "no random bytes for an event id");
        filled += static_cast<size_t>(n);
    }
    std::string id;
    for (const unsigned char b : bytes) id += fmt::format("{:02x}", b);
    return id;
}

void CrashClient::setLogOutput(std::shared_ptr<LogOutput> output) {
    std::lock_guard lock(stateMutex);
    logOutput = std::move(output);
}

void CrashClient::start(Options options) {
    auto shared = std::make_shared<const Options>(std::move(options));
    const auto folder = reportsFolder(shared->cacheDirectory, shared->bundleName);
    std::error_code ec;
    // The folder has to exist before a crash, as the handler only opens a file in it. A failure is
    // logged and the start goes on.
    std::filesystem::create_directories(folder, ec);
    if (ec) emit("error", fmt::format("Cannot create the crash-report folder {}: {}", folder.string(), ec.message()));
    // One id serves both as the file name and as "event_id" in the prepared head, so each start
    // prepares exactly one report.
    const std::string eventId = newEventId();
    installCrashHandler(folder, eventId, reportHead(*shared, eventId));
    {
        std::lock_guard lock(stateMutex);
        currentOptions = shared;
    }
    debugLine(*shared, "Crash client started with the store " + folder.string());
    if (shared->sendStoredReportsAtStartup) sendAllCrashReports({});
}

void CrashClient::sendAllCrashReports(Completion completion) {
    std::shared_ptr<const Options> options;
    {
        std::lock_guard lock(stateMutex);
        options = currentOptions;
    }
    if (!options) {
        if (completion) completion(std::string("the crash client is not started"));
        return;
    }
    if (!options->serviceAddress || options->serviceAddress->empty()) {
        emit("info", "No crash-report service address is configured: nothing sent");
        if (completion) completion(std::string("no crash-report service address is configured"));
        return;
    }
    {
        // Counted on the calling thread, before the worker exists. If the worker counted itself, a
        // waitUntilIdle right after this call could see zero and return too early.
        std::lock_guard lock(idleMutex);
        ++running;
    }
    std::thread([options, completion = std::move(completion)] {
        runtime::ensureSignalStack();
        std::optional<std::string> error;
        {
            std::lock_guard lock(sendMutex);
            error = sendAll(*options);
        }
        // Runs after sendMutex is released, so another send-all can proceed meanwhile, but before
        // the count drops. waitUntilIdle therefore also waits for completions, and a completion
        // that called it would wait for itself.
        if (completion) completion(error);
        std::lock_guard lock(idleMutex);
        --running;
        idle.notify_all();
    }).detach();
}

void CrashClient::waitUntilIdle() {
    std::unique_lock lock(idleMutex);
    idle.wait(lock, [] { return running == 0; });
}

void CrashClient::captureEvent(const CrashEvent& event) {
    std::shared_ptr<const Options> options;
    {
        std::lock_guard lock(stateMutex);
        options = currentOptions;
    }
    if (!options) return;
    CrashEvent stored = event;
    // An id is needed for the file name, and fromJson would refuse an empty one when the report is
    // read back. Storing a second event with the same id replaces the first file.
    if (stored.eventId.empty()) stored.eventId = newEventId();
    const auto folder = reportsFolder(options->cacheDirectory, options->bundleName);
    if (!writeAtomically(folder, stored.eventId + ".json", stored.serialize().dump())) {
        emit("error", "Cannot store the event " + stored.eventId);
    }
}

}  // namespace tessiva::crash
