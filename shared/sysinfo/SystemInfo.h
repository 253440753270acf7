#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessiva {

struct SystemExtensionInfo {
    std::string bundleID;
    std::string teamID;
    bool enabled = false;
    bool operator==(const SystemExtensionInfo&) const = default;
};

// What uname reports about the running kernel and machine.
struct UnameFacts {
    std::string machine;  // "x86_64", "aarch64", ...
    std::string release;  // "6.1.0-18-amd64"
    static UnameFacts current();
};

enum class CPUType { unknown, arm64, x86_64 };
std::string rawValue(CPUType type);
// Exact match of "unknown", "arm64" or "x86_64".
std::optional<CPUType> cpuTypeFromRawValue(const std::string& raw);

// Reads the machine's facts below a root folder: sysfs and DMI, /etc/os-release; and
// uname. Tests point it at a fixture root. No fact fails: each has a fallback.
class SystemInfoReader {
public:
    explicit SystemInfoReader(std::filesystem::path root = "/",
                              std::function<UnameFacts()> uname = &UnameFacts::current);

    // The address of the physical Ethernet interface with the lowest index (a wireless
    // one only when there is no wired one), as twelve lowercase hexadecimal digits;
    // nothing when there is none.
    std::optional<std::string> macAddress() const;
    // The DMI serial number, or "NOSERIALNUMBER".
    std::string serialNumber() const;
    // The DMI product name (or the device-tree model), or "unknown".
    std::string hardwareModel() const;
    CPUType cpuType() const;
    // major.minor.patch of the distribution's version, else of the kernel.
    std::string osVersion() const;

private:
    std::filesystem::path root_;
    std::function<UnameFacts()> uname_;
};

// The facts of this machine; mac and serialNumber are read once per process.
namespace SystemInfo {
const std::optional<std::string>& mac();
const std::string& serialNumber();
std::string getHardwareModel();
CPUType getCPUType();
std::string getOSVersion();
// This platform has no system-extension tool: always empty.
std::vector<SystemExtensionInfo> getActiveSystemExtensions();
// The listing format of such a tool: lines of exactly six tab-separated columns, the
// first of them the titles; column 2 (active) must be set, column 1 tells enabled,
// column 3 is the team, column 4 the bundle identifier with " (version)" groups removed.
std::vector<SystemExtensionInfo> parseSystemExtensions(const std::string& output);
}  // namespace SystemInfo

}  // namespace tessiva
