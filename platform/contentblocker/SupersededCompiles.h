#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tessiva::platform {

// The compile under way of each blocker, with the digest of the rule file it compiles.
// A reload that finds the blocker's rule file replaced meanwhile stops that compile at
// once instead of waiting for it behind the blocker's lock: a compile WebKit is stuck
// on runs to its time limit, and the search after it far longer, for rules no one
// wants any more.
class SupersededCompiles {
public:
    // One compile, known until this is destroyed; its workers stop once
    // `stopDescriptor()` (an eventfd) is readable.
    class Running {
    public:
        Running(SupersededCompiles& owner, std::string identifier);
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running();
        int stopDescriptor() const;
        bool stopped() const;

    private:
        SupersededCompiles& owner_;
        std::string identifier_;
    };

    Running begin(const std::string& identifier, const std::string& ruleFileDigest);
    // Stops the blocker's compile under way when it compiles other bytes than
    // `ruleFileDigest`; whether it did.
    bool supersede(const std::string& identifier, const std::string& ruleFileDigest);

private:
    struct Compile {
        std::string ruleFileDigest;
        int stop = -1;
        bool stopped = false;
    };
    std::mutex mutex_;
    std::map<std::string, Compile> running_;
};

}  // namespace tessiva::platform
