#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessiva::testing {

// Debian's Chromium started for a test and driven over the DevTools protocol on a pair
// of pipes (--remote-debugging-pipe: the browser reads commands on descriptor 3 and
// writes answers and events on descriptor 4, each message ended by a NUL byte). The
// browser contacts nothing: no background networking, no component updates.
class ChromiumProcess {
public:
    struct Options {
        std::filesystem::path userDataDir;
        std::filesystem::path extension;  // empty: no extension
        std::vector<std::string> environment;  // added to the test's own
        std::filesystem::path log;              // the browser's output; none: the test's
        // With no `extension`, the extensions the profile has installed (as "Load
        // unpacked" installs one) instead of none.
        bool installedExtensions = false;
        std::string startPage = "about:blank";  // opened with the browser
        // The tabs open when the browser last closed over the profile, besides the start page.
        bool restoreLastSession = false;
        std::vector<std::string> arguments = {};  // more of the browser's switches
    };

    explicit ChromiumProcess(const Options& options) {
        int commands[2];
        int answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args{"/usr/bin/chromium",
                                      "--remote-debugging-pipe",
                                      "--user-data-dir=" + options.userDataDir.string(),
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--disable-default-apps",
                                      "--disable-dev-shm-usage",
                                      "--password-store=basic",
                                      "--enable-unsafe-extension-debugging",
                                      "--window-size=1000,760",
                                      "--window-position=0,0"};
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        if (!options.extension.empty()) {
            args.push_back("--load-extension=" + options.extension.string());
            args.push_back("--disable-extensions-except=" + options.extension.string());
        } else if (!options.installedExtensions) {
            args.push_back("--disable-extensions");
        }
        if (options.restoreLastSession) args.push_back("--restore-last-session");
        args.insert(args.end(), options.arguments.begin(), options.arguments.end());
        args.push_back(options.startPage);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        std::vector<std::string> env(options.environment);
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
        posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
        if (!options.log.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own process group: the browser's helpers end with it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(commands[0]);
        ::close(answers[1]);
        if (spawned != 0) throw std::runtime_error("cannot start chromium");
        commands_ = commands[1];
        answers_ = answers[0];
        reader_ = std::thread([this] { read(); });
    }

    ~ChromiumProcess() { close(); }

    // Ends the browser (Browser.close, then the group on failure) and waits for it.
    void close() {
        if (pid_ <= 0) return;
        {
            std::lock_guard guard(mutex_);
            if (!ended_) send({{"id", nextId_++}, {"method", "Browser.close"}});
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        ::close(commands_);
        reader_.join();
        ::close(answers_);
    }

    // A command's result; throws with the browser's error message.
    nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                        const std::string& sessionId = "") {
        std::unique_lock lock(mutex_);
        const int id = nextId_++;
        nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!sessionId.empty()) message["sessionId"] = sessionId;
        send(message);
        changed_.wait(lock, [&] { return ended_ || results_.contains(id); });
        if (!results_.contains(id)) throw std::runtime_error(method + ": the browser ended");
        nlohmann::json answer = std::move(results_.at(id));
        results_.erase(id);
        if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
        return answer.value("result", nlohmann::json::object());
    }

    // Waits for the first event (in arrival order, kept since the start) that
    // `matches`, and takes it.
    nlohmann::json waitForEvent(const std::function<bool(const nlohmann::json&)>& matches) {
        std::unique_lock lock(mutex_);
        for (;;) {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (matches(*it)) {
                    nlohmann::json event = std::move(*it);
                    events_.erase(it);
                    return event;
                }
            }
            if (ended_) throw std::runtime_error("the browser ended before the awaited event");
            changed_.wait(lock);
        }
    }

    // Takes every event received so far that `matches`, in arrival order.
    std::vector<nlohmann::json> takeEvents(const std::function<bool(const nlohmann::json&)>& matches) {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> taken;
        for (auto it = events_.begin(); it != events_.end();) {
            if (matches(*it)) {
                taken.push_back(std::move(*it));
                it = events_.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    // Evaluates `expression` in a page's session, awaiting a promise; the value.
    nlohmann::json evaluate(const std::string& sessionId, const std::string& expression) {
        const auto result = call("Runtime.evaluate",
                                 {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, sessionId);
        if (result.contains("exceptionDetails")) throw std::runtime_error("script failed: " + result.dump());
        return result.at("result").value("value", nlohmann::json());
    }

private:
    void send(const nlohmann::json& message) {
        const std::string text = message.dump() + '\0';
        size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(commands_, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            written += static_cast<size_t>(n);
        }
    }

    void read() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(answers_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t end;
            while ((end = buffer.find('\0')) != std::string::npos) {
                auto message = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
                buffer.erase(0, end + 1);
                if (!message.is_object()) continue;
                std::lock_guard guard(mutex_);
                if (message.contains("id") && message["id"].is_number_integer()) {
                    const int id = message["id"].get<int>();
                    results_[id] = std::move(message);
                } else {
                    events_.push_back(std::move(message));
                }
                changed_.notify_all();
            }
        }
        std::lock_guard guard(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int nextId_ = 1;
    bool ended_ = false;
    std::map<int, nlohmann::json> results_;
    std::deque<nlohmann::json> events_;
};

}  // namespace tessiva::testing
