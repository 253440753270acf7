#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace tessiva::testing {

// A file that another thread keeps appending rule lines to, until the object goes away.
// The constructor returns once the file has passed `passed` bytes, so a reader that
// starts then meets a file still growing and already past that size; the writer stops
// by itself at `cap` bytes to spare the disk.
class GrowingFile {
public:
    GrowingFile(const std::filesystem::path& path, std::size_t passed, std::size_t cap)
        : out_(path, std::ios::binary) {
        std::promise<void> reached;
        auto ready = reached.get_future();
        thread_ = std::thread([this, passed, cap, reached = std::move(reached)]() mutable {
            std::string chunk;
            while (chunk.size() < (64u << 10)) chunk += "||grow.example^\n";
            std::size_t written = 0;
            bool announced = false;
            while (!stop_ && written < cap) {
                out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                out_.flush();
                written += chunk.size();
                if (!announced && written > passed) {
                    announced = true;
                    reached.set_value();
                }
            }
            if (!announced) reached.set_value();
        });
        ready.wait();
    }
    ~GrowingFile() {
        stop_ = true;
        thread_.join();
    }
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;

private:
    std::ofstream out_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tessiva::testing
