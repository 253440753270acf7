#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

namespace tessiva::platform {

// What the user is told, under each blocker, of a compile WebKit got stuck in: while
// the search for the rule runs, how long the whole wait may still take; once it ended,
// how long it took and whether it ran out of time; and the rules left out as ones
// WebKit cannot compile in time, by where they came from. All but the wait under way
// is kept in a file, replaced whole at each change and read when this is made, so a
// restart shows what the last compile told until the blocker compiles again.
class CompileNotices {
public:
    using Duration = runtime::Clock::Duration;
    using TimePoint = runtime::Clock::TimePoint;

    // A search under way.
    struct Waiting {
        TimePoint began;                // when the compile began
        TimePoint endsBy;               // when the compile, searches included, ends at the latest
        Duration stoppedAfter{};        // how long the whole compile ran before it was stopped
        std::size_t resumedAmong = 0;   // looking first among the rules a search that ran out had not cleared
        bool hasPrevious = true;        // the blocker has rules compiled before, which it keeps meanwhile
    };
    // How the last compile that searched went.
    struct Waited {
        // ranOut: the search was out of time; failed: the rules did not compile after it.
        // Either way the blocker keeps its previous rules.
        enum class End { compiled, ranOut, failed };
        End end = End::compiled;
        Duration searchLimit{};
        Duration stoppedAfter{};        // the whole compile, stopped before the search
        Duration searching{};
        Duration compilingRest{};       // the compile after the search
        std::size_t uncleared = 0;      // the rules still to be cleared when it ran out
        bool hasPrevious = true;        // the blocker has rules compiled before, which it keeps
    };

    CompileNotices(std::filesystem::path file, std::shared_ptr<runtime::Clock> clock);

    // Empty when there is nothing to tell.
    std::string text(const std::string& identifier) const;

    // A compile of the blocker's rule file begins: what the one before told goes.
    void forget(const std::string& identifier);
    void waiting(const std::string& identifier, std::optional<Waiting> waiting);
    void waited(const std::string& identifier, const Waited& waited);
    void leftOut(const std::string& identifier, const std::vector<std::string>& names);
    // `to` tells what `from` tells: it compiled the same rules.
    void copy(const std::string& from, const std::string& to);

private:
    struct Notice {
        std::optional<Waiting> waiting;  // never kept in the file: no search outlives the program
        std::optional<Waited> waited;
        std::vector<std::string> leftOut;
    };
    void load();
    // Called with the mutex held.
    void save() const;

    std::filesystem::path file_;
    std::shared_ptr<runtime::Clock> clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Notice> notices_;
};

}  // namespace tessiva::platform
