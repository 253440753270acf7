/*
 * Reads requests as lines of JSON, passes them to the provider and writes each answer as one line
 * with the request's id. "start" and "stop" run on the reading thread, while each "fetchPrefilter"
 * gets its own thread, so its answer may come after those of later requests. One mutex guards the
 * list of threads, another keeps answers from mixing. The threads use the session and its
 * provider, so both run() and the destructor wait for them.
 */
#include "urlfilter/ProviderSession.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/runtime/SignalStack.h"
#include "shared/logger/Logger.h"
#include "shared/strings/JsonNesting.h"

namespace tessiva::urlfilter {

namespace {

nlohmann::ordered_json prefilterJson(const std::optional<URLFilterPrefilter>& prefilter) {
    // An absent prefilter becomes JSON null, so a fetch answer has the "prefilter" key either way.
    if (!prefilter) return nullptr;
    nlohmann::ordered_json json;
    json["tag"] = prefilter->tag;
    json["bitCount"] = prefilter->bitCount;
    json["hashCount"] = prefilter->hashCount;
    json["murmurSeed"] = prefilter->murmurSeed;
    json["dataFile"] = prefilter->dataFile.string();
    return json;
}

std::string preview(const std::string& line) { return line.size() > 200 ? line.substr(0, 200) + "…" : line; }

}  // namespace

ProviderSession::ProviderSession(URLFilterControlProvider& provider, int outputFd)
    : provider_(provider), outputFd_(outputFd) {}

ProviderSession::~ProviderSession() { waitForFetches(); }

size_t ProviderSession::fetchThreads() const {
    std::lock_guard guard(fetchesMutex_);
    return fetches_.size();
}

void ProviderSession::waitForFetches() {
    std::list<Fetch> fetches;
    {
        std::lock_guard guard(fetchesMutex_);
        // The list is emptied under the lock but joined outside it, so fetchThreads() need not
        // wait for slow fetches.
        fetches.swap(fetches_);
    }
    for (auto& fetch : fetches) {
        if (fetch.thread.joinable()) fetch.thread.join();
    }
}

void ProviderSession::joinEndedFetches() {
    std::lock_guard guard(fetchesMutex_);
    for (auto it = fetches_.begin(); it != fetches_.end();) {
        // Only threads that have set their flag are joined. Setting it is the last thing a fetch
        // does, so the join is short even with the lock held.
        if (!it->ended->load()) {
            ++it;
            continue;
        }
        if (it->thread.joinable()) it->thread.join();
        it = fetches_.erase(it);
    }
}

void ProviderSession::run(int inputFd) {
    // Holds the line so far, as one read may bring part of a line or several lines. A last line
    // without its newline is dropped when the input ends.
    std::string pending;
    bool overlong = false;
    char buffer[16384];
    for (bool serving = true; serving;) {
        const ssize_t n = ::read(inputFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && serving; ++i) {
            const char c = buffer[i];
            if (c != '\n') {
                // The rest of an overlong line is thrown away up to its newline, which clears the
                // flag for the next request.
                if (overlong) continue;
                pending.push_back(c);
                if (pending.size() > kMaxLineBytes) {
                    LogError("Request longer than " + std::to_string(kMaxLineBytes) + " bytes skipped");
                    overlong = true;
                    pending.clear();
                }
                continue;
            }
            // handle() returns false only after "stop"; bytes already read behind that request are
            // then left unhandled.
            if (!overlong && !pending.empty()) serving = handle(pending);
            overlong = false;
            pending.clear();
        }
    }
    waitForFetches();
}

// Returns whether to go on serving. A malformed request is logged and gets no answer, but does not
// end the session.
bool ProviderSession::handle(const std::string& line) {
    const auto malformed = [&](const char* why) {
        LogError(std::string("Malformed request skipped (") + why + "): " + preview(line));
        return true;
    };
    // Copying or printing a deep value recurses: such a request is refused unparsed.
    if (!jsonNestingWithin(line)) return malformed("nested too deep");
    // With exceptions off, bad JSON gives a discarded value, which is not an object either, so one
    // check covers both.
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) return malformed("not a JSON object");
    const auto id = request.find("id");
    if (id == request.end() || !id->is_number_integer()) return malformed("no integer \"id\"");
    const auto call = request.find("call");
    if (call == request.end() || !call->is_string()) return malformed("no \"call\"");
    nlohmann::ordered_json reply;
    reply["id"] = *id;

    const auto& name = call->get_ref<const std::string&>();
    if (name == "start") {
        provider_.start();
        answer(reply);
        return true;
    }
    if (name == "stop") {
        const auto reason = request.find("reason");
        if (reason != request.end() && !reason->is_number_integer()) return malformed("\"reason\" is not an integer");
        // A "stop" without a reason passes 0 to the provider.
        int64_t number = 0;
        if (reason != request.end()) {
            // An unsigned number too large for a signed one is as unknown as any other.
            const bool huge = reason->is_number_unsigned() && reason->get<uint64_t>() > INT64_MAX;
            number = huge ? INT64_MAX : reason->get<int64_t>();
        }
        provider_.stop(number);
        answer(reply);
        return false;
    }
    if (name == "fetchPrefilter") {
        std::optional<std::string> tag;
        const auto existing = request.find("existingPrefilterTag");
        // A missing tag and a null one both mean that there is no existing prefilter.
        if (existing != request.end() && !existing->is_null()) {
            if (!existing->is_string()) return malformed("\"existingPrefilterTag\" is not a string");
            tag = existing->get<std::string>();
        }
        // Clears out ended threads before adding one, so they do not pile up over a long session.
        // It locks the same mutex itself, so it has to run before the guard below.
        joinEndedFetches();
        std::lock_guard guard(fetchesMutex_);
        Fetch& fetch = fetches_.emplace_back();
        // The thread owns its reply and tag, since the request they came from is gone once
        // handle() returns.
        fetch.thread = std::thread([this, ended = fetch.ended, reply = std::move(reply), tag = std::move(tag)]() mutable {
            runtime::ensureSignalStack();
            reply["prefilter"] = prefilterJson(provider_.fetchPrefilter(tag));
            answer(reply);
            ended->store(true);
        });
        return true;
    }
    return malformed("unknown call");
}

void ProviderSession::answer(const nlohmann::ordered_json& message) {
    // Invalid UTF-8 is replaced, where dump would otherwise throw. Newlines inside strings are
    // escaped, so the one added here is the only one in the line.
    const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Held until the whole line is out, because a partial write would otherwise let another
    // thread's answer into the middle.
    std::lock_guard guard(outputMutex_);
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(outputFd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LogError("The answer could not be written; the URL-filter manager has gone");
            return;
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace tessiva::urlfilter
