#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessiva::platform {

// Whether the rule file a compile reads was replaced since it began: removed, or
// holding other bytes. A newer update removes and rewrites the blockers' rule files
// while the compiles of the run it cancelled may still be going on (one WebKit is stuck
// on runs to its time limit, and the search after it far longer), holding workers and
// threads the new run waits for; such a compile is of rules no one wants any more.
class ReplacedRuleFile {
public:
    using DigestOf = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    // `digest`: of the bytes the compile reads.
    ReplacedRuleFile(std::filesystem::path file, std::string digest, DigestOf digestOf);

    // Cheap while the file is untouched: its digest is taken again only when its inode,
    // size or time changed. Once replaced, it stays so.
    bool operator()() const;

private:
    struct Identity {
        ino_t inode = 0;
        off_t size = -1;
        long long modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    std::optional<Identity> identity() const;

    std::filesystem::path file_;
    std::string digest_;
    DigestOf digestOf_;
    mutable std::optional<Identity> seen_;
    mutable bool replaced_ = false;
};

}  // namespace tessiva::platform
