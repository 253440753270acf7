#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "extension/browser/NativeMessaging.h"

extern char** environ;

namespace tessiva::extension::testing {

// The extension-host program started as a browser starts it, over two pipes, with
// its own data root.
class HostProcess {
public:
    HostProcess(const std::filesystem::path& program, const std::filesystem::path& home) {
        int toHost[2];
        int fromHost[2];
        if (::pipe2(toHost, O_CLOEXEC) != 0 || ::pipe2(fromHost, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        std::vector<std::string> env{"TESSIVA_HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string()};
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "HOME"}) {
            if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toHost[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromHost[1], STDOUT_FILENO);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(toHost[0]);
        ::close(fromHost[1]);
        if (spawned != 0) throw std::runtime_error("cannot start " + path);
        input_ = toHost[1];
        output_ = fromHost[0];
        writer_ = std::make_unique<FrameWriter>(input_);
        reader_ = std::make_unique<FrameReader>(output_, kMaxOutgoingFrameBytes);
    }

    // The output goes first: a host blocked writing to it (a test that failed before
    // reading its answer) ends on the broken pipe instead of waiting for a reader.
    ~HostProcess() {
        closeInput();
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        wait();
    }

    pid_t pid() const { return pid_; }
    void send(const nlohmann::json& message) { writer_->write(message.dump()); }
    void sendRaw(std::string_view bytes) {
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(input_, bytes.data() + written, bytes.size() - written);
            if (n <= 0) return;
            written += static_cast<size_t>(n);
        }
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // The next frame as it came; a frame above the browser's limit fails the read. The
    // host's announcements of what the kept site rules depend on come whenever that
    // changes, at start too: they are passed over here and in `next`, where a large one
    // arrives in chunks, as no test here is about them.
    ReadFrame nextFrame() {
        for (;;) {
            ReadFrame frame = reader_->next();
            if (frame.status != ReadFrame::Status::message || !isSiteRulesState(frame.body)) return frame;
        }
    }

    // The next whole message, chunks joined; null at the end of the output or at a
    // frame above the browser's limit. Questions the host asks on the way are answered
    // with `answer`.
    nlohmann::json next(const std::function<nlohmann::json(const nlohmann::json&)>& answer = nullptr) {
        for (;;) {
            ReadFrame frame = nextFrame();
            if (frame.status != ReadFrame::Status::message) return nullptr;
            const auto message = nlohmann::json::parse(frame.body);
            const size_t frames = message.value("type", "") == "chunk" ? message.at("count").get<size_t>() : 1;
            auto whole = joiner_.add(message);
            if (!whole) continue;
            if (whole->value("type", "") == "query") {
                send({{"type", "reply"}, {"requestId", whole->at("requestId")},
                      {"result", answer ? answer(*whole) : nlohmann::json()}});
                continue;
            }
            if (whole->value("type", "") == "siteRulesState") continue;
            lastFrames_ = frames;
            return *whole;
        }
    }

    // How many frames the message `next` returned last came in.
    size_t framesOfLastMessage() const { return lastFrames_; }

    // The exit status; -1 for a program ended by a signal.
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return status_;
    }

private:
    static bool isSiteRulesState(const std::string& body) {
        const auto message = nlohmann::json::parse(body, nullptr, false);
        return message.is_object() && message.value("type", "") == "siteRulesState";
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = -1;
    size_t lastFrames_ = 0;
    std::unique_ptr<FrameWriter> writer_;
    std::unique_ptr<FrameReader> reader_;
    ChunkJoiner joiner_;
};

inline std::filesystem::path hostProgram() {
    return std::filesystem::path(TESSIVA_BUNDLE_DIR) / "bin" / "tessiva-extension-host";
}

}  // namespace tessiva::extension::testing
