#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace tessiva::platform {

// One main program per data root, whatever runtime folder it was given: a write lock
// (open-file description, released when the process ends however it ends) on a file
// inside the data root. The holder writes who it is into the file, so a second start
// can say which program holds the data root.
class DataRootLock {
public:
    struct HeldByOther {
        std::string holder;  // "pid 1234, runtime folder /run/user/1000", or why it is unknown
    };
    struct Failed {
        std::string message;
    };
    using Outcome = std::variant<std::unique_ptr<DataRootLock>, HeldByOther, Failed>;

    static constexpr const char* kFileName = ".tessiva-main.lock";

    // `whoAmI`: what a second start is told about this program.
    static Outcome claim(const std::filesystem::path& dataRoot, const std::string& whoAmI);

    ~DataRootLock();
    DataRootLock(const DataRootLock&) = delete;
    DataRootLock& operator=(const DataRootLock&) = delete;

private:
    explicit DataRootLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tessiva::platform
