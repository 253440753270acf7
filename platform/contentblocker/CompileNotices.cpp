/*
 * Keeps, per blocker identifier, what is known of a compile that got stuck, and turns it into the
 * sentences shown to the user. Free functions build the wording from durations and counts; the
 * class methods guard one map with one mutex and pick which sentences apply. A search moves a
 * notice from a wait under way to a finished one, with the names of rules left out gathering
 * beside it until the notice is forgotten. Changes to the lasting parts rewrite the whole file,
 * and the constructor reads it back.
 */
#include "platform/contentblocker/CompileNotices.h"

#include <nlohmann/json.hpp>

#include "platform/contentblocker/FileText.h"
#include "platform/paths/AtomicFile.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
// A namespace of their own: the module's files are compiled together.
namespace compile_notices {

using NoticesJson = nlohmann::json;
using Minutes = std::chrono::minutes;

std::string minutesText(long minutes) { return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"); }

// How long something took, to the nearest minute.
std::string tookText(CompileNotices::Duration took) {
    // Checked before rounding, so 40 seconds is not told as "1 minute". From there ties go to the
    // even minute: 90 seconds gives 2 minutes, and so does 150.
    if (took < Minutes(1)) return "less than a minute";
    return minutesText(std::chrono::round<Minutes>(took).count());
}

// How long something may take at most: whole minutes, rounded up.
std::string boundText(CompileNotices::Duration bound) {
    // Rounding up keeps "at most" true: 61 seconds gives 2 minutes. The floor of 1 avoids "0
    // minutes" when nothing is left.
    return minutesText(std::max<long>(1, std::chrono::ceil<Minutes>(bound).count()));
}

std::string countText(std::size_t count) {
    std::string digits = std::to_string(count);
    // Works from the right so that positions still to come do not shift: 1234567 gets a comma at
    // 4, then at 1, giving 1,234,567. The index is signed because it goes below zero, as with two
    // digits, where it starts at -1 and nothing is inserted.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string rulesText(std::size_t count) { return countText(count) + (count == 1 ? " rule" : " rules"); }

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : "; ") + name;
    return text;
}

// What the blocker serves while it has no new rules.
std::string meanwhileText(bool hasPrevious) {
    return hasPrevious ? "the blocker keeps its previous rules" : "the blocker has none of these rules until they compile";
}

std::string whileWaitingText(bool hasPrevious) {
    return hasPrevious ? "The blocker keeps its previous rules meanwhile." : "The blocker has none of these rules until they compile.";
}

std::string waitingText(const CompileNotices::Waiting& waiting, CompileNotices::TimePoint now) {
    // Held at zero once the end has passed, so the total then grows with the time gone by. Begun
    // at 0 and ending by minute 10, minute 4 tells 6 more and 10 in all; minute 12 tells 1 more
    // (the floor of boundText) and 12 in all.
    const auto left = waiting.endsBy > now ? waiting.endsBy - now : CompileNotices::Duration{};
    const auto all = (now - waiting.began) + left;
    const std::string take = " take at most " + boundText(left) + " more, " + boundText(all) + " in all. ";
    // A resumed search is told without stoppedAfter.
    if (waiting.resumedAmong > 0)
        return "WebKit was stuck on a rule of this blocker before: looking for it among the " +
               rulesText(waiting.resumedAmong) + " not cleared then, and compiling the rest," + take +
               whileWaitingText(waiting.hasPrevious);
    return "WebKit is stuck on a rule of this blocker: its compile was stopped after " + tookText(waiting.stoppedAfter) +
           "; looking for the rule and compiling the rest" + take + whileWaitingText(waiting.hasPrevious);
}

std::string waitedText(const CompileNotices::Waited& waited) {
    std::string parts;
    // Zero means no whole compile was stopped before the search, so that part is left unsaid.
    if (waited.stoppedAfter > CompileNotices::Duration{})
        parts = "the compile was stopped after " + tookText(waited.stoppedAfter) + ", ";
    parts += "the search took " + tookText(waited.searching);
    using End = CompileNotices::Waited::End;
    // No compile of the rest follows a search that ran out, so compilingRest counts neither in the
    // total nor in the parts.
    if (waited.end == End::ranOut)
        return "WebKit is stuck on a rule of this blocker, and looking for it did not end within its " +
               boundText(waited.searchLimit) + ": " + meanwhileText(waited.hasPrevious) + ". The whole wait took " +
               tookText(waited.stoppedAfter + waited.searching) + " (" + parts + "). " + rulesText(waited.uncleared) +
               (waited.uncleared == 1 ? " is" : " are") +
               " still to be cleared; the next change of the blocker's rules looks among them first.";
    parts += ", compiling the rest " + tookText(waited.compilingRest);
    // Summed before rounding, so the total can differ from the parts as told: three spans of 80
    // seconds each read "1 minute", while the whole reads "4 minutes".
    const auto whole = tookText(waited.stoppedAfter + waited.searching + waited.compilingRest);
    if (waited.end == End::failed)
        return "WebKit got stuck on this blocker's rules, and they did not compile after the search for the rule: " +
               meanwhileText(waited.hasPrevious) + ". The whole wait took " + whole + " (" + parts + ").";
    return "WebKit was stuck on a rule of this blocker: the whole wait took " + whole + " (" + parts + ").";
}

const char* endName(CompileNotices::Waited::End end) {
    using End = CompileNotices::Waited::End;
    // These names are written to the file and must match those endNamed reads; a changed name
    // would make older files read as compiled.
    return end == End::ranOut ? "ranOut" : end == End::failed ? "failed" : "compiled";
}

CompileNotices::Waited::End endNamed(const std::string& name) {
    using End = CompileNotices::Waited::End;
    return name == "ranOut" ? End::ranOut : name == "failed" ? End::failed : End::compiled;
}

long long millisecondsOf(CompileNotices::Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

CompileNotices::Duration durationAt(const NoticesJson& object, const char* key) {
    const auto found = object.find(key);
    // A missing or non-integer value reads as zero, the same as a field never set.
    if (found == object.end() || !found->is_number_integer()) return {};
    return std::chrono::milliseconds(found->get<long long>());
}

}  // namespace compile_notices

using namespace compile_notices;

CompileNotices::CompileNotices(std::filesystem::path file, std::shared_ptr<runtime::Clock> clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
    // Needs file_ already set; no lock is taken, as no other thread can reach the object while it
    // is being made.
    load();
}

std::string CompileNotices::text(const std::string& identifier) const {
    std::lock_guard guard(mutex_);
    const auto found = notices_.find(identifier);
    if (found == notices_.end()) return {};
    const auto& notice = found->second;
    std::string text;
    if (notice.waiting) {
        // The clock is read at each call, so the time left shrinks from one call to the next. A
        // wait under way hides the result of an earlier one.
        text = waitingText(*notice.waiting, clock_->now());
    } else if (notice.waited) {
        text = waitedText(*notice.waited);
    }
    if (!notice.leftOut.empty()) {
        // Rules a search found while the blocker keeps its previous rules are left out once it compiles.
        const bool kept = !notice.waiting && notice.waited && notice.waited->end != Waited::End::compiled;
        // The first case starts the text; the others begin with a space because they follow a
        // sentence already there.
        text += text.empty()    ? "Left out, as WebKit cannot compile it in time: "
                : notice.waiting ? " Left out so far: "
                : kept           ? " Found so far, to be left out of its next compile: "
                                 : " Left out, as WebKit cannot compile it in time: ";
        text += joined(notice.leftOut) + ".";
    }
    return text;
}

void CompileNotices::forget(const std::string& identifier) {
    std::lock_guard guard(mutex_);
    // The file is written only when there was something to erase.
    if (notices_.erase(identifier)) save();
}

void CompileNotices::waiting(const std::string& identifier, std::optional<Waiting> waiting) {
    std::lock_guard guard(mutex_);
    // Not saved, as a wait is never written out. An empty optional ends the wait and leaves the
    // rest of the notice; an entry created here with nothing in it yields an empty text.
    notices_[identifier].waiting = std::move(waiting);
}

void CompileNotices::waited(const std::string& identifier, const Waited& waited) {
    std::lock_guard guard(mutex_);
    auto& notice = notices_[identifier];
    // Without this, text() would go on telling of the search as still running. The names left out
    // stay.
    notice.waiting.reset();
    notice.waited = waited;
    save();
}

void CompileNotices::leftOut(const std::string& identifier, const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::lock_guard guard(mutex_);
    auto& told = notices_[identifier].leftOut;
    // Appends without looking for duplicates, so several searches of one compile add up.
    told.insert(told.end(), names.begin(), names.end());
    save();
}

void CompileNotices::copy(const std::string& from, const std::string& to) {
    std::lock_guard guard(mutex_);
    const auto found = notices_.find(from);
    if (found == notices_.end()) return;
    // Replaces the whole notice of `to`, a wait under way included. Inserting into a std::map
    // leaves `found` valid.
    notices_[to] = found->second;
    save();
}

// {"<identifier>": {"leftOut": ["<name>", …], "waited": {"end": "ranOut", "…Ms": …, "uncleared": …}}}
void CompileNotices::save() const {
    auto out = NoticesJson::object();
    for (const auto& [identifier, notice] : notices_) {
        auto kept = NoticesJson::object();
        if (!notice.leftOut.empty()) kept["leftOut"] = notice.leftOut;
        if (notice.waited) {
            const auto& waited = *notice.waited;
            kept["waited"] = {{"end", endName(waited.end)},
                              {"searchLimitMs", millisecondsOf(waited.searchLimit)},
                              {"stoppedAfterMs", millisecondsOf(waited.stoppedAfter)},
                              {"searchingMs", millisecondsOf(waited.searching)},
                              {"compilingRestMs", millisecondsOf(waited.compilingRest)},
                              {"uncleared", waited.uncleared},
                              {"hasPrevious", waited.hasPrevious}};
        }
        // A notice holding only a wait has nothing to keep and gets no entry.
        if (!kept.empty()) out[identifier] = std::move(kept);
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // The replace handler puts a replacement character in place of invalid UTF-8 in a name or
    // identifier; by default dump would throw.
    if (auto failed = writeFileAtomically(file_, out.dump(-1, ' ', false, NoticesJson::error_handler_t::replace)))
        LogError("Content blockers: cannot keep what their compiles tell in " + file_.string() + ": " +
                 failed.message() + "; after a restart the blockers' rows say nothing of them until they compile again");
}

void CompileNotices::load() {
    const auto text = readWholeFileText(file_);
    if (!text) return;
    const auto parsed = NoticesJson::parse(*text, nullptr, false);
    // Parsing without exceptions gives a discarded value on broken text, which is no object
    // either, so one check covers both cases.
    if (!parsed.is_object()) {
        LogError("Content blockers: ignoring the damaged " + file_.string());
        return;
    }
    for (const auto& [identifier, kept] : parsed.items()) {
        // An entry of the wrong shape is skipped alone; the others still load.
        if (!kept.is_object()) continue;
        Notice notice;
        if (const auto names = kept.find("leftOut"); names != kept.end() && names->is_array())
            for (const auto& name : *names)
                if (name.is_string()) notice.leftOut.push_back(name.get<std::string>());
        if (const auto waited = kept.find("waited"); waited != kept.end() && waited->is_object()) {
            Waited read;
            const auto end = waited->find("end");
            // A missing or unknown end reads as compiled.
            read.end = endNamed(end != waited->end() && end->is_string() ? end->get<std::string>() : std::string());
            read.searchLimit = durationAt(*waited, "searchLimitMs");
            read.stoppedAfter = durationAt(*waited, "stoppedAfterMs");
            read.searching = durationAt(*waited, "searchingMs");
            read.compilingRest = durationAt(*waited, "compilingRestMs");
            const auto uncleared = waited->find("uncleared");
            // The parser stores non-negative integers as unsigned, so a negative or fractional
            // count leaves the default of 0.
            if (uncleared != waited->end() && uncleared->is_number_unsigned()) read.uncleared = uncleared->get<std::size_t>();
            const auto hasPrevious = waited->find("hasPrevious");
            // Anything but a stored false gives true, the field's default.
            read.hasPrevious = hasPrevious == waited->end() || !hasPrevious->is_boolean() || hasPrevious->get<bool>();
            notice.waited = read;
        }
        if (notice.waited || !notice.leftOut.empty()) notices_.emplace(identifier, std::move(notice));
    }
}

}  // namespace tessiva::platform
