/*
 * Writes the log into a folder, as one file or split by subsystem, optionally limited to a time
 * window and a size. saveLogs either hands an unfiltered request to saveWholeLog or clones the log
 * files into a temporary folder, runs doSaveLogs on the clones and copies each result to the
 * target folder, trimmed to the limit. doSaveLogs walks the files oldest first; for each, a
 * BlockReader fills a shared buffer and a FileExport finds the first record in the window, then
 * copies or routes bytes into Outputs. Outputs hold bytes back, so they must be flushed before
 * their files are read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "shared/logger/Logger.h"
#include "shared/errors/Error.h"
#include "shared/logger/export/ExportIo.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/RecordFormat.h"

namespace tessiva {

namespace {

using Kind = LogSearchResult::Kind;
constexpr std::string_view kDoSaveLogs = "doSaveLogs(_:selecting:in:opts:)";
// O_APPEND sends each write to the current end of the file, which holds even when copyFile has
// been asked to append to the same path in between.
constexpr int kOutputFlags = O_WRONLY | O_CREAT | O_APPEND;

// Removes an export's temporary folder however the export ends.
class TempFolder {
public:
    TempFolder(const std::string& folder, std::string_view function)
        : path_(makeTempFolder("log", folder, function)) {}
    ~TempFolder() {
        // An error code instead of an exception: this also runs while another exception unwinds.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Subsystem names become file names: only plain printable ASCII names without a path.
bool isAscii(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool isSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '/'; });
}

// Shows bytes other than printable ASCII, newline and tab in hex: byte 0x07 becomes \x07.
std::string printable(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte < 0x7f) || c == '\n' || c == '\t') {
            text.push_back(c);
        } else {
            text += fmt::format("\\x{:02x}", byte);
        }
    }
    return text;
}

// One log file read in blocks of DEFAULT_READ_BUFSIZE bytes.
class BlockReader {
public:
    // The buffer is borrowed and must hold DEFAULT_READ_BUFSIZE bytes; each read overwrites what
    // block() showed before.
    BlockReader(std::string path, char* buffer)
        : path_(std::move(path)), buffer_(buffer), fd_(openForExport(path_)) {
        struct stat info {};
        if (::fstat(fd_.get(), &info) == 0) size_ = info.st_size;
    }

    // The next block from the current file position; false at the end of the file.
    bool read() {
        // offset_ marks where the current block starts, next_ where the next one will. After 100
        // bytes from 0 they are 0 and 100; seek(40) changes only next_, so offset() still
        // describes the block in the buffer until the next read.
        offset_ = next_;
        length_ = logexport::readBlock(fd_.get(), buffer_, LogManagerProtocol::DEFAULT_READ_BUFSIZE, path_, kDoSaveLogs);
        next_ += static_cast<int64_t>(length_);
        totalRead_ += static_cast<int64_t>(length_);
        return length_ > 0;
    }
    void seek(int64_t offset) {
        seekFile(fd_.get(), path_, offset, SEEK_SET, kDoSaveLogs);
        next_ = offset;
    }
    bool hasMore() const { return offset_ + static_cast<int64_t>(length_) < size_; }

    std::string_view block() const { return {buffer_, length_}; }
    size_t length() const { return length_; }
    int64_t offset() const { return offset_; }
    int64_t size() const { return size_; }
    int64_t totalRead() const { return totalRead_; }
    const std::string& path() const { return path_; }

private:
    static int openForExport(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0660);
        if (fd < 0) throw WrappedError::POSIX(errno, std::string(kDoSaveLogs) + ": open (" + path + ")");
        return fd;
    }

    // Declared before fd_, because members are initialized in this order and opening needs the
    // path.
    std::string path_;
    char* buffer_;
    logexport::ScopedFd fd_;
    int64_t size_ = 0;
    int64_t offset_ = 0;
    int64_t next_ = 0;
    size_t length_ = 0;
    int64_t totalRead_ = 0;
};

// Records of interleaved subsystems make short runs: each output gathers them and
// writes in large pieces.
constexpr size_t kOutputBufferSize = 256 * 1024;

// Buffered bytes reach the file only through flush(); destruction drops them.
struct Output {
    std::vector<std::string> names;
    std::string path;
    logexport::ScopedFd fd;
    std::string buffered;

    // Flushing first keeps the byte order when a large piece then bypasses the buffer. With 200
    // KiB held, a piece of 100 KiB would pass 256 KiB, so the 200 are written and the 100 are
    // buffered.
    void write(std::string_view bytes) {
        if (buffered.size() + bytes.size() > kOutputBufferSize) flush();
        if (bytes.size() >= kOutputBufferSize) {
            logexport::writeBytes(fd.get(), bytes, path, kDoSaveLogs);
        } else {
            buffered.append(bytes);
        }
    }
    void flush() {
        logexport::writeBytes(fd.get(), buffered, path, kDoSaveLogs);
        buffered.clear();
    }
};

// The files of one export, in creation order.
class Outputs {
public:
    explicit Outputs(std::string folder) : folder_(std::move(folder)) {}

    // Returned pointers stay valid as the list grows, since each Output has its own allocation;
    // FileExport keeps them across records.
    Output* open(std::vector<std::string> names, const std::string& fileName) {
        auto output = std::make_unique<Output>();
        output->names = std::move(names);
        output->path = folder_ + "/" + fileName;
        output->fd = logexport::ScopedFd(openFile(output->path, kOutputFlags, 0660, kDoSaveLogs));
        list_.push_back(std::move(output));
        return list_.back().get();
    }
    Output* find(std::string_view name) const {
        for (const auto& output : list_) {
            if (std::find(output->names.begin(), output->names.end(), name) != output->names.end()) {
                return output.get();
            }
        }
        return nullptr;
    }
    Output* front() const { return list_.empty() ? nullptr : list_.front().get(); }
    void flushAll() const {
        for (const auto& output : list_) output->flush();
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> result;
        for (const auto& output : list_) result.push_back(output->path);
        return result;
    }

private:
    std::string folder_;
    std::vector<std::unique_ptr<Output>> list_;
};

void writeTo(Output& output, std::string_view bytes) { output.write(bytes); }

std::optional<size_t> firstSeparator(std::string_view bytes, size_t from) {
    if (from >= bytes.size()) return std::nullopt;
    const size_t at = bytes.find(logexport::kRecordSeparator, from);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

// Exports one file into the outputs.
class FileExport {
public:
    FileExport(BlockReader& reader, Outputs& outputs, const LogSubsystemSelector& selecting,
               const std::optional<std::string>& startKey, const std::optional<std::string>& endKey, size_t keyLength)
        : reader_(reader), outputs_(outputs), selecting_(selecting), startKey_(startKey), endKey_(endKey),
          k_(keyLength) {}

    // The position of the first record in the window in the current block, or nothing
    // when the file holds none.
    std::optional<size_t> findStart() {
        if (!startKey_) {
            if (!reader_.read()) return std::nullopt;
            return 0;
        }
        skipToStartRegion();
        for (;;) {
            reader_.read();
            // A block no longer than the key cannot hold a dated record with content; at the end
            // of the file the length is 0, which ends the loop.
            if (reader_.length() <= k_) {
                LogError("No Date found in " + reader_.path());
                return std::nullopt;
            }
            const auto result = FileLogManager::searchDate(*startKey_, reader_.block(), {0, reader_.length()}, false);
            switch (result.kind) {
                case Kind::found:
                case Kind::foundLaterDate:
                    return result.position;
                case Kind::foundEarlierDate:
                    break;
                case Kind::incompleteData:
                    // Read again from the cut record so that its date is whole.
                    reader_.seek(reader_.offset() + static_cast<int64_t>(result.position));
                    break;
                case Kind::notFound:
                    LogError(fmt::format("Not found date in {} bytes", reader_.totalRead()));
                    break;
            }
        }
    }

    // Records are in time order: bisect the file by blocks so that the block-wise
    // search below starts at most one block before the first record of the window.
    void skipToStartRegion() {
        // Bisection: low is 0 or the start of a record earlier than the key, so nothing before it
        // is wanted. With 1000 bytes and blocks of 100, the first probe is at 500; an earlier
        // record at position 20 moves low to 520, a later one moves high to 500.
        const int64_t block = static_cast<int64_t>(LogManagerProtocol::DEFAULT_READ_BUFSIZE);
        int64_t low = 0;
        int64_t high = reader_.size();
        while (high - low > block) {
            const int64_t mid = low + (high - low) / 2;
            reader_.seek(mid);
            if (!reader_.read()) break;
            const auto result = FileLogManager::compareFirstDate(*startKey_, reader_.block(), {0, reader_.length()}, false);
            if (result.kind == Kind::foundEarlierDate) {
                low = mid + static_cast<int64_t>(result.position);
            } else if (result.kind == Kind::found || result.kind == Kind::foundLaterDate) {
                // An exact match moves high too, because earlier records may share the same
                // second.
                high = mid;
            } else {
                // Stopping early costs only time: low is still valid and findStart reads on from
                // there.
                break;
            }
        }
        reader_.seek(low);
    }

    // Every byte from `position` up to the first record after the end key.
    void copyWholeUntilEnd(size_t position) {
        // Needs an end key and an output already opened, which doSaveLogs ensures for the whole
        // kind.
        const std::string& key = *endKey_;
        Output& output = *outputs_.front();
        for (;;) {
            const std::string_view block = reader_.block();
            auto result = FileLogManager::searchDate(key, block, {position, block.size()}, false);
            size_t end = block.size();
            if (result.kind == Kind::incompleteData) {
                // The last record's date is cut off by the block. Search only the records before
                // it, then seek back to it: with the cut record at 990 of 1000 bytes, 990 are
                // written and the next block starts at that record.
                end = result.position;
                result = FileLogManager::searchDate(key, block, {position, end}, false);
            }
            if (result.kind == Kind::found || result.kind == Kind::foundLaterDate) {
                writeTo(output, block.substr(position, result.position - position));
                return;
            }
            if (end == position) end = block.size();  // nothing left to gain by reading it again
            writeTo(output, block.substr(position, end - position));
            if (end < block.size()) reader_.seek(reader_.offset() + static_cast<int64_t>(end));
            if (!reader_.read()) return;
            position = 0;
        }
    }

    // Routes each record to the output of its subsystem, one write per run of
    // neighbouring records of one output.
    void routeRecords(size_t position) {
        for (;;) {
            // Set when the block begins inside a record that routeBlock has already started to
            // handle.
            if (carrying_) {
                // The tail of a record longer than one block.
                const auto separator = firstSeparator(reader_.block(), 0);
                const size_t tailEnd = separator.value_or(reader_.length());
                // No output means the record is unwanted, and its tail is dropped as well.
                if (carryOutput_) writeTo(*carryOutput_, reader_.block().substr(0, tailEnd));
                if (!separator) {
                    if (!reader_.read()) return;
                    continue;
                }
                carrying_ = false;
                position = *separator;
            }
            const auto first = firstSeparator(reader_.block(), position);
            if (!first) {
                LogDebug(fmt::format("No record separator at {} position in {}",
                                     reader_.offset() + static_cast<int64_t>(position), reader_.path()));
                if (!reader_.read()) return;
                position = 0;
                continue;
            }
            const BlockEnd end = routeBlock(*first);
            // The pending run is a range of the current block, so it must be written before the
            // next read overwrites the buffer.
            flush();
            if (end == BlockEnd::done) return;
            if (!reader_.read()) return;
            position = 0;
        }
    }

private:
    enum class BlockEnd { done, readOn };

    // Walks the records of one block, with c at the separator that starts a record. Without a
    // following separator a record is complete only at the end of the file. Otherwise it is read
    // again as the first of the next block: at position 80 of a block at offset 500, the reader
    // seeks to 580. If it still has no end there, it is longer than a block and is streamed.
    BlockEnd routeBlock(size_t c) {
        const std::string_view block = reader_.block();
        for (;;) {
            const auto following = firstSeparator(block, c + 1);
            size_t next = block.size();
            if (!following && reader_.hasMore()) {
                if (c > 0) {
                    // Cut by the block: read it again from its start.
                    flush();
                    reader_.seek(reader_.offset() + static_cast<int64_t>(c));
                    return BlockEnd::readOn;
                }
                // Longer than a block: stream it to its output.
                if (pastEnd(block, c, next)) return BlockEnd::done;
                flush();
                carryOutput_ = outputFor(block, c, next);
                if (carryOutput_) writeTo(*carryOutput_, block.substr(c));
                carrying_ = true;
                return BlockEnd::readOn;
            }
            if (following) next = *following;
            if (pastEnd(block, c, next)) return BlockEnd::done;
            if (Output* output = outputFor(block, c, next)) {
                // Records at 0-40 and 40-90 for one output become a single range 0-90. A dropped
                // record in between leaves a gap, so c no longer equals pendingEnd_ and a new run
                // starts.
                if (pending_ == output && pendingEnd_ == c) {
                    pendingEnd_ = next;
                } else {
                    flush();
                    pending_ = output;
                    pendingBegin_ = c;
                    pendingEnd_ = next;
                }
            }
            if (!following) return reader_.hasMore() ? BlockEnd::readOn : BlockEnd::done;
            c = next;
        }
    }

    // Compares k_ bytes from the separator on; a record whose second equals the end key is already
    // outside. A record shorter than the key never ends the export.
    bool pastEnd(std::string_view block, size_t c, size_t next) const {
        return endKey_ && next - c >= k_ && std::memcmp(endKey_->data(), block.data() + c, k_) <= 0;
    }

    // Open outputs are tried first, which is how the single kind gets its records; only all and
    // some may open new ones. A null result drops the record.
    Output* outputFor(std::string_view block, size_t c, size_t next) {
        const auto name = FileLogManager::subsystemName(block, {c, next});
        if (!name) return nullptr;
        if (Output* output = outputs_.find(*name)) return output;
        using SelectorKind = LogSubsystemSelector::Kind;
        const bool listed = std::find(selecting_.names.begin(), selecting_.names.end(), *name) != selecting_.names.end();
        const bool wanted = selecting_.kind == SelectorKind::all || (selecting_.kind == SelectorKind::some && listed);
        if (!wanted) return nullptr;
        // The name becomes part of a path: "net" gives net.log in the output folder. Names that
        // fail are dropped, and logged only for the all kind.
        if (!isAscii(*name) || !isSafeFileName(*name)) {
            if (selecting_.kind == SelectorKind::all) {
                LogDebug(fmt::format("SKIP unrecognized subsystem in range {}..<{}: {}", c, next,
                                     printable(block.substr(c, next - c))));
            }
            return nullptr;
        }
        return outputs_.open({std::string(*name)}, std::string(*name) + ".log");
    }

    void flush() {
        if (pending_) writeTo(*pending_, reader_.block().substr(pendingBegin_, pendingEnd_ - pendingBegin_));
        pending_ = nullptr;
    }

    BlockReader& reader_;
    Outputs& outputs_;
    const LogSubsystemSelector& selecting_;
    const std::optional<std::string>& startKey_;
    const std::optional<std::string>& endKey_;
    size_t k_;
    Output* pending_ = nullptr;
    size_t pendingBegin_ = 0;
    size_t pendingEnd_ = 0;
    bool carrying_ = false;
    Output* carryOutput_ = nullptr;
};

}  // namespace

std::vector<std::string> FileLogManager::doSaveLogs(const std::vector<TempFile>& files,
                                                    const LogSubsystemSelector& selecting, const std::string& folder,
                                                    const LogSavingOpts& opts) const {
    using SelectorKind = LogSubsystemSelector::Kind;
    if (files.empty()) return {};
    Outputs outputs(folder);
    const std::string outputName = logexport::lastComponent(files.front().path);
    // Opened up front, so these two kinds give a file even if no record matches.
    if (selecting.kind == SelectorKind::whole) outputs.open({}, outputName);
    if (selecting.kind == SelectorKind::single) outputs.open(selecting.names, outputName);

    // Whole seconds are compared, so the window is widened by one second at each end.
    std::optional<std::string> startKey;
    std::optional<std::string> endKey;
    // An end of 10:00:05 gives the key 10:00:06, and copying stops at that second, so 10:00:05.900
    // is still included. A start of 10:00:05 gives 10:00:04.
    if (opts.endDate) endKey = dateKey(*opts.endDate + std::chrono::seconds(1), true);
    if (opts.startDate) startKey = dateKey(*opts.startDate - std::chrono::seconds(1), true);
    // Keys have a fixed width, so any date gives the length, even when no window is set.
    const size_t k = dateKey(opts.startDate.value_or(opts.endDate.value_or(LogDate{})), true).size();

    auto buffer = std::make_unique<char[]>(DEFAULT_READ_BUFSIZE);
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        BlockReader reader(file->path, buffer.get());
        FileExport exporter(reader, outputs, selecting, startKey, endKey, k);
        const auto start = exporter.findStart();
        if (!start) continue;
        if (selecting.kind == SelectorKind::whole && !endKey) {
            const int64_t startOffset = reader.offset() + static_cast<int64_t>(*start);
            // Everything after the start is wanted, so the tail is copied without scanning. With
            // 1000 bytes, a start at 700 and a maxSize of 200, the last 200 are taken; without
            // maxSize, 300.
            const int64_t limit = std::min(opts.maxSize.value_or(INT64_MAX), reader.size() - startOffset);
            outputs.front()->flush();
            copyFile(file->path, outputs.front()->path, true, -limit, logexport::kRecordSeparator);
        } else if (selecting.kind == SelectorKind::whole) {
            exporter.copyWholeUntilEnd(*start);
        } else {
            exporter.routeRecords(*start);
        }
    }
    outputs.flushAll();
    return outputs.paths();
}

std::string FileLogManager::saveWholeLog(const std::string& folder, std::optional<int64_t> maxSize) const {
    static constexpr std::string_view function = "saveWholeLog(in:maxSize:)";
    TempFolder temporary(folder, function);
    const std::string output = folder + "/" + logexport::lastComponent(filepath_);
    const int64_t limit = std::max<int64_t>(0, maxSize.value_or(INT64_MAX));
    const auto files = prepareTempFiles(temporary.path(), limit);
    bool copied = false;
    // Oldest first; each file gives its newest bytes within what is left of the limit.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        if (file->size <= 0) continue;
        // A negative size asks for the tail. With a limit of 1000, a backup at offset 700 gives
        // its last 300 bytes, then the current file up to 1000. Files past the limit are not
        // listed, so the value never turns positive, which would select the head.
        copyFile(file->path, output, copied, -(limit - file->offset), logexport::kRecordSeparator);
        copied = true;
    }
    // Creates or empties the output, so the returned path never shows an older export.
    if (!copied) logexport::ScopedFd(openFile(output, O_WRONLY | O_CREAT | O_TRUNC, 0660, function));
    return output;
}

std::vector<std::string> FileLogManager::saveLogs(const LogSubsystemSelector& selecting, const std::string& folder,
                                                  const LogSavingOpts& opts) {
    static constexpr std::string_view function = "saveLogs(selecting:inFolder:opts:)";
    if (!opts.startDate && !opts.endDate && selecting.kind == LogSubsystemSelector::Kind::whole) {
        return {saveWholeLog(folder, opts.maxSize)};
    }
    const int64_t limit = std::max<int64_t>(0, opts.maxSize.value_or(INT64_MAX));
    TempFolder temporary(folder, function);
    // A folder of its own: the current file's clone has the log's file name, which outputs of the
    // whole and single kinds use too, and these would otherwise append to the clone.
    const std::string subsystems = temporary.path() + "/subsystems";
    std::filesystem::create_directories(subsystems);
    // All files are needed, as the limit applies to the selected records and not to the source.
    const auto files = prepareTempFiles(temporary.path(), INT64_MAX);
    std::vector<std::string> result;
    for (const auto& output : doSaveLogs(files, selecting, subsystems, opts)) {
        const std::string destination = folder + "/" + logexport::lastComponent(output);
        // Each output gets the full limit for itself and keeps its newest bytes.
        copyFile(output, destination, false, -limit, logexport::kRecordSeparator);
        result.push_back(destination);
    }
    return result;
}

}  // namespace tessiva
