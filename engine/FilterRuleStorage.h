#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/FilterRule.h"
#include "engine/ParsedRule.h"

namespace tessiva::engine {

class FilterRuleStorageError : public std::runtime_error {
public:
    enum class Kind { fileFormatError, readError, tooLarge };
    FilterRuleStorageError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The rules file: "FRS0", a 32-bit little-endian record count, then records of a 32-bit
// little-endian length and a rule in its binary coding. A rule's identity is the byte
// position of its record.
class FilterRuleStorage {
public:
    struct Index {
        std::uint32_t offset = 0;
        bool operator==(const Index&) const = default;
    };

    struct WriteResult {
        std::uint32_t rulesCount = 0;
        // Rules left out because a string or list was too long for the record format.
        std::size_t skippedTooLong = 0;
        // Scriptlet rules whose call the parser cannot read back, by rule text.
        std::vector<std::string> unreadableScriptlets;
    };

    // Parses the texts and writes a whole rules file to `fd`, which is empty and
    // positioned at 0. Unsupported rules are skipped silently; rules too long to code
    // and scriptlet rules whose call does not parse are skipped and reported. Throws std::system_error when writing fails and
    // FilterRuleStorageError (tooLarge) when an offset or a size would reach 4 GB.
    static WriteResult writeRules(int fd, const std::vector<std::string>& lines, const AdvancedRuleParser& parser);

    // Writes the file at `path` atomically and opens it.
    static std::shared_ptr<FilterRuleStorage> create(const std::filesystem::path& path,
                                                     const std::vector<std::string>& lines,
                                                     const AdvancedRuleParser& parser);

    // Opens an existing file and keeps its descriptor: the storage reads the file it
    // opened even when another one later takes its name. Throws std::system_error or
    // FilterRuleStorageError.
    static std::shared_ptr<FilterRuleStorage> open(const std::filesystem::path& path);
    // Takes over an open descriptor of a rules file.
    static std::shared_ptr<FilterRuleStorage> adopt(int fd);

    ~FilterRuleStorage();
    FilterRuleStorage(const FilterRuleStorage&) = delete;
    FilterRuleStorage& operator=(const FilterRuleStorage&) = delete;

    std::uint32_t count() const { return rulesCount_; }

    // Sees the bytes of the file in order, each once, as one pass reads them.
    using BytesObserver = std::function<void(const std::uint8_t* data, std::size_t size)>;

    // Where each record starts, ascending, after checking that the records' lengths
    // chain from the header through exactly the stated count of records to the end of
    // the file. Throws FilterRuleStorageError (fileFormatError) for a file that was cut,
    // padded or whose lengths are damaged, and std::system_error when it cannot be read.
    // One pass reads the whole file, so `observe` can check a digest of it on the way.
    std::vector<std::uint32_t> recordOffsets(const BytesObserver& observe = {}) const;

    // The rule whose record starts at the index; throws FilterRuleStorageError or
    // FilterRuleCodingError. Safe to call from several threads.
    FilterRule operator[](Index index) const;

    // Walks the records from the first; stops at the count or at the first record that
    // is cut short or does not decode.
    class Iterator {
    public:
        std::optional<std::pair<Index, FilterRule>> next();

    private:
        friend class FilterRuleStorage;
        Iterator(int fd, std::uint32_t totalCount);
        bool fill(std::uint64_t need);

        int fd_;
        std::uint32_t totalCount_;
        std::uint32_t readCount_ = 0;
        std::uint64_t currentOffset_ = 8;
        std::vector<std::uint8_t> window_;
        std::uint64_t windowStart_ = 0;
        std::uint64_t fileSize_ = 0;
    };
    Iterator makeIterator() const { return Iterator(fd_, rulesCount_); }

private:
    explicit FilterRuleStorage(int fd);
    void readHeader();

    int fd_;
    std::uint32_t rulesCount_ = 0;
};

}  // namespace tessiva::engine
