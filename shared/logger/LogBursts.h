#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessiva {

// Records that can come in floods (connections refused one by one, replies after their
// time, a link that stays lost): the first of a burst is written at once, the repeats
// only counted, and their count written when the burst ends. A burst ends when the
// caller says that what it reports is over (`end`) or, given a quiet time, that long
// after its last record; the next record then opens a new burst and is written again.
// Bursts are kept per text. Safe to use from several threads.
class LogBursts {
public:
    using Clock = std::chrono::steady_clock;
    // Writes one record; the caller's own, so the record keeps its level and place.
    using Writer = std::function<void(const std::string& text)>;

    // Whether a burst's end writes how many repeats went unwritten: not where a repeat
    // only says again that a state lasts.
    enum class Repeats { counted, uncounted };

    explicit LogBursts(Writer write, std::optional<Clock::duration> quiet = std::nullopt,
                       Repeats repeats = Repeats::counted);
    // Writes the counts of the bursts still open.
    ~LogBursts();
    LogBursts(const LogBursts&) = delete;
    LogBursts& operator=(const LogBursts&) = delete;

    // Writes `text` when it opens a burst, else counts it; true when written.
    bool log(const std::string& text, Clock::time_point now = Clock::now());
    // Ends the burst of `text`, if one is open.
    void end(const std::string& text);
    void endAll();
    // Ends the bursts that have been quiet long enough; the time until the next open
    // one would end, nothing when none is open or no quiet time was given.
    std::optional<Clock::duration> endQuietBursts(Clock::time_point now);

private:
    struct Burst {
        size_t unwritten = 0;
        Clock::time_point last;
    };
    void writeEnd(const std::string& text, const Burst& burst) const;

    const Writer write_;
    const std::optional<Clock::duration> quiet_;
    const Repeats repeats_;
    std::mutex mutex_;
    std::map<std::string, Burst> bursts_;
};

}  // namespace tessiva
