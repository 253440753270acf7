#pragma once

// The bundle's main program run as a user runs it, in a data root of its own and without
// a display, and the login helper it starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/folders/FileStorage.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva::app::mainprogram {

namespace fs = std::filesystem;

class MainProgram {
public:
    // `onDisplay`: keeps the caller's display, so the program shows its windows there.
    // `bundle`: another bundle's program instead of the build's.
    MainProgram(const fs::path& home, const fs::path& runtime, std::vector<std::string> arguments = {},
                bool onDisplay = false, const fs::path& bundle = TESSIVA_BUNDLE_DIR) {
        // The desktop files it registers (URL handler, login item) stay inside the home.
        std::vector<std::string> env = {"TESSIVA_HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                        "XDG_DATA_HOME=" + (home / "xdg-data").string(),
                                        "XDG_CONFIG_HOME=" + (home / "xdg-config").string()};
        // The rest of the environment, without a display: the program runs headless.
        const auto replaced = [onDisplay](const std::string& entry) {
            if (onDisplay && entry.rfind("DISPLAY=", 0) == 0) return false;
            for (const char* name : {"TESSIVA_HOME=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "DISPLAY=",
                                     "WAYLAND_DISPLAY="}) {
                if (entry.rfind(name, 0) == 0) return true;
            }
            return false;
        };
        for (char** e = environ; *e; ++e) {
            if (!replaced(*e)) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string program = (bundle / "bin" / "tessiva").string();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << program;
    }
    ~MainProgram() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    bool running() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
        }
        return !exited_;
    }
    int wait() {
        if (!exited_) {
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};


// A page request of one string field (field 1), in hex as a headless script's call takes it.
inline std::string stringRequest(const std::string& text) {
    std::string hex = "0a";
    const auto byte = [&hex](unsigned value) { hex += fmt::format("{:02x}", value); };
    byte(static_cast<unsigned>(text.size()));
    for (unsigned char c : text) byte(c);
    return hex;
}

// A filters page's `CustomFilterToAdd` request in hex: the address (field 1), a title
// (field 2), trusted or not (field 3).
inline std::string addCustomListRequest(const std::string& url, const std::string& title, bool trusted) {
    return stringRequest(url) + "12" + stringRequest(title).substr(2) + (trusted ? "1801" : "");
}

// The process holding an flock on `path` (from /proc/locks), or -1.
inline pid_t lockHolder(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos) continue;
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, device;
        if (!(fields >> number >> kind >> mode >> access >> pid >> device)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) return std::stoi(pid);
    }
    return -1;
}

// The login helper started for this runtime folder: the holder of its gate's lock.
inline fs::path gateLock(const fs::path& runtime) {
    return runtime / "tessiva" / "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper.lock";
}

// Ends the login helper the program started (it outlives the program by design) and
// waits for it to be gone.
inline void stopLoginHelper(const fs::path& runtime) {
    const pid_t pid = lockHolder(gateLock(runtime));
    if (pid <= 0) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGTERM);
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
    ::close(fd);
}

// A copy of the build's bundle beside it (so still in the applications folder), its files
// hard links, without the files `skip` names; removed with the object.
class BundleCopy {
public:
    BundleCopy(const std::string& name, const std::function<bool(const fs::path&)>& skip = {})
        : path_(fs::path(TESSIVA_BUNDLE_DIR).parent_path() / (name + "-" + std::to_string(::getpid()))) {
        const fs::path original = TESSIVA_BUNDLE_DIR;
        fs::create_directories(path_);  // the listing may give a file of the top folder first
        for (const auto& entry : fs::recursive_directory_iterator(original)) {
            const fs::path target = path_ / fs::relative(entry.path(), original);
            if (skip && skip(entry.path())) continue;
            if (entry.is_symlink()) {
                fs::copy_symlink(entry.path(), target);
            } else if (entry.is_directory()) {
                fs::create_directories(target);
            } else {
                std::error_code linked;
                fs::create_hard_link(entry.path(), target, linked);
                if (linked) fs::copy_file(entry.path(), target);
            }
        }
    }
    ~BundleCopy() { fs::remove_all(path_); }
    BundleCopy(const BundleCopy&) = delete;
    BundleCopy& operator=(const BundleCopy&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A fresh home and runtime folder for the program, and its shared log.
class MainProgramTest : public ::testing::Test {
protected:
    // The login helper a start launched outlives the program, as it does for a user.
    void TearDown() override { mainprogram::stopLoginHelper(runtime); }

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    fs::path groupFolder() const { return home / "group"; }
    fs::path logFile() const {
        return groupFolder() / FileStorageOrigin::logs().path() / std::string(kSharedLogFileName);
    }
    std::string log() const {
        std::error_code ec;
        return fs::exists(logFile(), ec) ? tessiva::testing::readFile(logFile()) : std::string();
    }

    // Waits until the log, from `from` on, holds `line`; false when the program ended
    // first. The test's time-out bounds the wait.
    bool logReaches(MainProgram& program, size_t from, const std::string& line) {
        for (;;) {
            const std::string text = log();
            if (text.size() > from && text.find(line, from) != std::string::npos) return true;
            if (!program.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Runs the program headless with `arguments` and the script until its log, from where
    // it stood, holds `lines` one after the other; then stops it.
    void runUntil(const std::string& script, const std::vector<std::string>& lines,
                  std::vector<std::string> arguments = {}) {
        const fs::path file = dir / "script.txt";
        std::ofstream(file, std::ios::trunc) << script;
        arguments.insert(arguments.begin(), {"--headless-script", file.string()});
        size_t from = log().size();
        MainProgram program(home, runtime, arguments);
        for (const auto& line : lines) {
            ASSERT_TRUE(logReaches(program, from, line)) << log().substr(from);
            from = log().find(line, from);
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }

    // Runs the program headless to import `archive` as the user does (the user picks the
    // archive, not the files it names); returns once the import ended either way.
    void importAsTheUser(const fs::path& archive) {
        const fs::path file = dir / "script.txt";
        std::ofstream(file, std::ios::trunc) << "panel " << archive.string() << "\ncall SettingsService.SelectFile\n"
                                             << "call SettingsService.ImportSettings " << stringRequest(archive.string())
                                             << "\n";
        const size_t from = log().size();
        MainProgram program(home, runtime, {"--headless-script", file.string()});
        for (;;) {
            const std::string text = log();
            if (text.find("settings importing from file finished", from) != std::string::npos ||
                text.find("Performing UNDO", from) != std::string::npos)
                break;
            ASSERT_TRUE(program.running()) << text.substr(from);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }

    // The first file of the program's data that holds `text`.
    std::optional<fs::path> dataHolding(const std::string& text) const {
        for (const auto& entry : fs::recursive_directory_iterator(home))
            if (entry.is_regular_file() && tessiva::testing::readFile(entry.path()).find(text) != std::string::npos)
                return entry.path();
        return std::nullopt;
    }

    tessiva::testing::TempDir dir{"main-program"};
    fs::path home = dir / "home";
    fs::path runtime = dir / "run";
};

}  // namespace tessiva::app::mainprogram
