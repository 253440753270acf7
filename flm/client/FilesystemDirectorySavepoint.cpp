#include "flm/client/FilesystemDirectorySavepoint.h"

#include "shared/logger/Logger.h"

namespace tessiva::flm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "FLM/FilesystemDirectorySavepoint";

void log(LogLevel level, std::string_view function, std::string text) {
    Logger::shared().log(level, [&] { return std::move(text); }, kFile, function);
}

}  // namespace

FilesystemDirectorySavepoint::FilesystemDirectorySavepoint(fs::path folder, std::optional<std::string> label,
                                                           FileOperations ops)
    : folder_(std::move(folder)), label_(std::move(label)), ops_(std::move(ops)) {}

std::string FilesystemDirectorySavepoint::message(const char* leadIn) const {
    return std::string(leadIn) + "\"" + (label_ ? *label_ : folder_.string()) + "\" content changing";
}

size_t FilesystemDirectorySavepoint::depth() const {
    std::lock_guard lock(lk_);
    return savePoints_.size();
}

bool FilesystemDirectorySavepoint::begin() {
    std::lock_guard lock(lk_);
    log(LogLevel::debug, "begin()", Logger::traceMessage(49));
    const fs::path backup = uniqueSibling(folder_, "savepoint");
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        ops_.copyTree(folder_, backup, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove_all(backup, ignored);  // a half-made copy is no backup
        log(LogLevel::error, "begin()", message("Can't begin "));
        log(LogLevel::error, "begin()", ec.message() + " (" + folder_.string() + ")");
        return false;
    }
    savePoints_.push_back(backup);
    log(LogLevel::info, "begin()", message("Begun "));
    return true;
}

bool FilesystemDirectorySavepoint::commit() {
    std::lock_guard lock(lk_);
    log(LogLevel::debug, "commit()", Logger::traceMessage(91));
    if (savePoints_.empty()) {
        log(LogLevel::error, "commit()", "Call `commit` before `begin`");
        return false;
    }
    const fs::path backup = savePoints_.back();
    savePoints_.pop_back();
    std::error_code ec;
    ops_.removeTree(backup, ec);
    if (ec) {
        log(LogLevel::error, "commit()", message("Can't commit "));
        log(LogLevel::error, "commit()", ec.message() + " (" + backup.string() + ")");
        return false;
    }
    log(LogLevel::info, "commit()", message("Commit "));
    return true;
}

bool FilesystemDirectorySavepoint::rollback() {
    std::lock_guard lock(lk_);
    log(LogLevel::debug, "rollback()", Logger::traceMessage(70));
    if (savePoints_.empty()) {
        log(LogLevel::error, "rollback()", "Call `rollback` before `begin`");
        return false;
    }
    const fs::path backup = savePoints_.back();
    savePoints_.pop_back();
    if (const std::error_code ec = replaceDirectory(folder_, backup, ops_)) {
        log(LogLevel::error, "rollback()", message("Can't rollback "));
        log(LogLevel::error, "rollback()", ec.message() + " (backup kept at " + backup.string() + ")");
        return false;
    }
    log(LogLevel::info, "rollback()", message("Rollback "));
    return true;
}

}  // namespace tessiva::flm
