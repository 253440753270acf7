/*
 * Runs a program and talks to it line by line: the constructor forks and keeps the parent's pipe
 * ends, readLine blocks on the child's output, and wait collects the exit code. A child that reads
 * until its input ends needs closeInput before wait, or both block.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessiva::engine::testing {

// A child program with pipes on its standard input and output.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies
        // stay open. Otherwise the child would hold its own input's write end and never see it
        // end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    ~ChildProcess() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (stdout_) std::fclose(stdout_);
    }

    // One line of output without its line feed; nothing at the end of the output.
    bool readLine(std::string& line) {
        line.clear();
        int c;
        while ((c = std::fgetc(stdout_)) != EOF) {
            if (c == '\n') return true;
            line.push_back(static_cast<char>(c));
        }
        // A last line without a line feed still counts: "a\nb" gives "a", "b", then false.
        return !line.empty();
    }
    void closeInput() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    int wait() {
        int status = 0;
        // Clearing the id stops the destructor from signalling a reaped process, whose id may be
        // reused.
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

}  // namespace tessiva::engine::testing
