#include "platform/contentblocker/SelectorProbe.h"

#include <deque>
#include <sstream>

#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

// The bytes of selectors one probe worker is given on its command line, well below what
// the system lets a program take; a longer selector, or one of several lines, is never
// asked and counts as dropped.
constexpr std::size_t kArgumentBytes = 64 * 1024;
// Workers of one call that answer nothing before the rest is left unanswered: a
// selector that fails alone costs two.
constexpr unsigned kFailedWorkersAtMost = 16;

std::filesystem::path beside(const std::filesystem::path& store, const char* suffix) {
    return store.parent_path() / (store.filename().string() + suffix);
}

}  // namespace

SelectorProbe::SelectorProbe(const std::filesystem::path& store, WorkerRunner runner,
                             std::chrono::milliseconds timeLimit,
                             std::function<std::optional<std::string>()> webKitVersion)
    : scratch_(beside(store, ".probe")),
      runner_(std::move(runner)),
      timeLimit_(timeLimit),
      webKitVersion_(std::move(webKitVersion)),
      cache_(beside(store, ".webkit-selectors")) {}

std::optional<SelectorProbe::Findings> SelectorProbe::probe(const std::vector<std::string>& selectors) const {
    std::lock_guard guard(mutex_);
    auto version = webKitVersion_();
    if (!version) return std::nullopt;
    auto verdicts = cache_.lookup(*version);
    const auto now = runner_.clock->wallNow();
    Findings findings{*version, {}, {}};
    // Everything not known yet goes to as few workers as the command line allows: one,
    // but for lists of huge selectors. A selector a probe recently failed on waits.
    std::deque<std::vector<std::string>> batches;
    std::size_t batchBytes = 0;
    std::set<std::string> asking;
    const auto failures = cache_.failures(*version);
    for (const auto& selector : selectors) {
        if (verdicts.count(selector) || selector.find('\n') != std::string::npos || selector.size() > kArgumentBytes ||
            !asking.insert(selector).second)
            continue;
        if (const auto failed = failures.find(selector); failed != failures.end() && now - failed->second < kRetryAfter) {
            findings.unanswered.insert(selector);
            continue;
        }
        if (batches.empty() || batchBytes + selector.size() > kArgumentBytes) {
            batches.emplace_back();
            batchBytes = 0;
        }
        batches.back().push_back(selector);
        batchBytes += selector.size() + 1;
    }
    std::vector<std::pair<std::string, bool>> found;
    std::vector<std::string> failed;  // kept as failed
    std::vector<std::string> leftOver;  // unanswered this time only
    unsigned failedWorkers = 0;
    while (!batches.empty()) {
        const std::vector<std::string> batch = std::move(batches.front());
        batches.pop_front();
        const auto answers = ask(*version, batch);
        for (std::size_t i = 0; i < answers.verdicts.size(); ++i) {
            found.emplace_back(batch[i], answers.verdicts[i]);
            verdicts[batch[i]] = answers.verdicts[i];
        }
        if (answers.verdicts.size() == batch.size()) continue;
        // The worker answers one selector after another, so the first one unanswered is
        // the one it stopped at. One that names no WebKit, or another, fails whatever it
        // is given.
        std::vector<std::string> rest(batch.begin() + static_cast<std::ptrdiff_t>(answers.verdicts.size()), batch.end());
        if (!answers.sameWebKit) {
            failed.insert(failed.end(), rest.begin(), rest.end());
            for (const auto& left : batches) failed.insert(failed.end(), left.begin(), left.end());
            break;
        }
        if (answers.verdicts.empty() && ++failedWorkers > kFailedWorkersAtMost) {
            leftOver.insert(leftOver.end(), rest.begin(), rest.end());
            for (const auto& left : batches) leftOver.insert(leftOver.end(), left.begin(), left.end());
            LogError("Content blockers: " + std::to_string(failedWorkers) + " probe workers of WebKit " + *version +
                     " answered nothing; " + std::to_string(leftOver.size()) +
                     " hiding selectors are not asked about this time");
            break;
        }
        if (batch.size() == 1) {
            LogError("Content blockers: the probe of WebKit " + *version + " fails on the hiding selector " +
                     rest.front() + " alone; WebKit could not be asked about it, and is asked again in " +
                     std::to_string(kRetryAfter.count()) + " hours");
            failed.push_back(rest.front());
            continue;
        }
        // Out of time or crashed among others: the selector it stopped at is asked
        // alone, so that a slow worker is not taken for a bad selector; then the rest.
        if (rest.size() > 1) batches.emplace_front(rest.begin() + 1, rest.end());
        batches.push_front({rest.front()});
    }
    if ((!found.empty() || !failed.empty()) && !cache_.add(*version, found, failed, now))
        LogError("Content blockers: cannot keep what WebKit makes of selectors; they are probed again next time");
    findings.unanswered.insert(failed.begin(), failed.end());
    findings.unanswered.insert(leftOver.begin(), leftOver.end());
    for (const auto& selector : selectors) {
        if (findings.unanswered.count(selector)) continue;
        const auto it = verdicts.find(selector);
        if (it == verdicts.end() || !it->second) findings.dropped.insert(selector);
    }
    return findings;
}

SelectorProbe::Answers SelectorProbe::ask(const std::string& version, const std::vector<std::string>& batch) const {
    LogInfo("Content blockers: asking WebKit " + version + " which of " + std::to_string(batch.size()) +
            " hiding selectors it keeps");
    ++started_;
    std::vector<std::string> args{"--probe-selectors", scratch_.string()};
    args.insert(args.end(), batch.begin(), batch.end());
    const auto outcome = runner_.run(args, timeLimit_);
    std::istringstream lines(outcome.output);
    std::string line;
    std::getline(lines, line);
    Answers answers;
    answers.sameWebKit = line == "webkit " + version;
    // Answers come in the order asked; one for another selector ends them.
    while (answers.sameWebKit && answers.verdicts.size() < batch.size() && std::getline(lines, line)) {
        const std::string& expected = batch[answers.verdicts.size()];
        if (line == "kept " + expected)
            answers.verdicts.push_back(true);
        else if (line == "dropped " + expected)
            answers.verdicts.push_back(false);
        else
            break;
    }
    if (!outcome.succeeded() || answers.verdicts.size() != batch.size())
        LogError("The filter compiler " + runner_.program.string() + " told what WebKit " + version + " makes of " +
                 std::to_string(answers.verdicts.size()) + " of " + std::to_string(batch.size()) +
                 " hiding selectors: it " + outcome.describe());
    return answers;
}

}  // namespace tessiva::platform
