#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tessiva::app {

// The durable record that the blockers owe an update. Every change that reaches the
// filter database moves `requested` on disk before its update is even scheduled; a
// whole, successful update writes the `requested` value it began from as `applied`.
// A start that finds them apart (the program stopped or the update failed in between)
// owes an update. The file is two lines, "requested N" and "applied M", replaced as a
// whole; a missing or damaged file owes one too.
class UpdateLedger {
public:
    explicit UpdateLedger(std::filesystem::path file);

    // One more change the blockers do not show yet. False (logged) when it cannot be
    // written: the change is then only known to this process.
    bool noteChange();
    // What a run that begins now answers for.
    uint64_t requested() const;
    // A whole update made from the state as of `requestedAtStart`.
    void noteApplied(uint64_t requestedAtStart);
    // Why an update is owed, or nothing when the blockers show every recorded change.
    std::optional<std::string> owedReason() const;

    const std::filesystem::path& file() const { return file_; }

private:
    bool writeLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    uint64_t requested_ = 0;
    uint64_t applied_ = 0;
    std::optional<std::string> unreadable_;  // why the file on disk could not be used
};

}  // namespace tessiva::app
