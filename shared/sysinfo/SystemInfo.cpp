/*
 * Gathers facts about the machine from small files below a root folder and from uname, and turns
 * each into a plain value. The reader methods share a few text helpers: a file is read whole,
 * trimmed, then checked or parsed, and a missing or blank file leads to a fallback. The SystemInfo
 * functions run a reader on the real root; the MAC address and serial number are kept after the
 * first call, the other facts are read again each time. The extension listing parser stands apart
 * and works only on the text it is given.
 */
#include "shared/sysinfo/SystemInfo.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>
#include <sstream>

#include "shared/logger/Logger.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;

// An absent or unopenable file gives nothing, while an empty one gives an empty string. The stream
// is copied to its end instead of sized first, because sysfs reports a file size that does not
// match the content.
std::optional<std::string> readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// NUL is stripped along with white space because device-tree strings end in one. The unsigned char
// parameter matters: isspace is undefined for negative values. Text made only of such characters
// becomes empty.
std::string trimmed(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c) && c != '\0'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// "12" -> "12.0.0", "22.04" -> "22.4.0", "6.1.0-18-amd64" -> "6.1.0".
std::optional<std::string> versionTriple(const std::string& text) {
    int numbers[3] = {0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (count < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        long value = 0;
        // The bound stops a number after seven significant digits, at most 9,999,999, so the cast
        // to int below cannot overflow.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 1'000'000)
            value = value * 10 + (text[i++] - '0');
        numbers[count++] = static_cast<int>(value);
        // Only a dot leads on to another number. "6.1.0-18-amd64" stops at the hyphen with 6, 1,
        // 0, and "22.04" gives 22 and 4, which loses the leading zero.
        if (i < text.size() && text[i] == '.') {
            ++i;
        } else {
            break;
        }
    }
    if (count == 0) return std::nullopt;
    return fmt::format("{}.{}.{}", numbers[0], numbers[1], numbers[2]);
}

std::string unquoted(std::string value) {
    // The length check keeps a lone quote character from being taken as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Empty columns are kept, so n tabs give n + 1 columns: "\t*\tT" becomes "", "*", "T". The
// extension parser relies on this, since an empty column there means "not set".
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> columns;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        columns.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return columns;
}

// Removes every " (" ... ")" group that holds no ")" inside.
std::string withoutVersionGroups(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, " (") == 0) {
            // The search stops at the first ")", so "ext (1.0/1) (beta)" loses its two groups one
            // after the other. Without a closing ")" the text stays as it is.
            const auto close = text.find(')', i + 2);
            if (close != std::string::npos) {
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

UnameFacts UnameFacts::current() {
    utsname names{};
    // On failure both strings are empty, which later reads as an unknown processor and no kernel
    // version.
    if (::uname(&names) != 0) return {};
    return {names.machine, names.release};
}

std::string rawValue(CPUType type) {
    switch (type) {
        case CPUType::arm64: return "arm64";
        case CPUType::x86_64: return "x86_64";
        case CPUType::unknown: break;
    }
    return "unknown";
}

// Inverts rawValue by trying each type, so the texts exist in one place. A new enumerator has to
// join this list or its text will not be read back.
std::optional<CPUType> cpuTypeFromRawValue(const std::string& raw) {
    for (auto type : {CPUType::unknown, CPUType::arm64, CPUType::x86_64})
        if (rawValue(type) == raw) return type;
    return std::nullopt;
}

// The function must not be empty: cpuType and osVersion call it without a check, and an empty
// std::function throws.
SystemInfoReader::SystemInfoReader(fs::path root, std::function<UnameFacts()> uname)
    : root_(std::move(root)), uname_(std::move(uname)) {}

std::optional<std::string> SystemInfoReader::macAddress() const {
    const fs::path net = root_ / "sys/class/net";
    std::error_code ec;
    // Wired interfaces come first; a machine with only wireless ones still has an address.
    std::optional<std::tuple<bool, long, std::string>> best;
    // Directory order is unspecified, so the loop looks at each entry and keeps the smallest
    // candidate. A missing folder or an iteration error ends the loop through ec instead of
    // throwing.
    for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        // Physical: backed by a device. Ethernet-class: ARP hardware type 1.
        if (!fs::exists(dir / "device", ec) || trimmed(readSmallFile(dir / "type").value_or("")) != "1") continue;
        const std::string index = trimmed(readSmallFile(dir / "ifindex").value_or(""));
        const std::string address = trimmed(readSmallFile(dir / "address").value_or(""));
        if (index.empty() || address.empty()) continue;
        long number = 0;
        // stol throws on text without a leading number or out of range; such an interface is
        // skipped and the search goes on.
        try {
            number = std::stol(index);
        } catch (...) {
            continue;
        }
        std::string hex;
        for (char c : address)
            if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Six bytes make twelve digits, so "AA:BB:CC:DD:EE:07" passes as "aabbccddee07". Longer
        // hardware addresses, stray characters and the all-zero address are dropped.
        if (hex.size() != 12 || hex.find_first_not_of("0123456789abcdef") != std::string::npos ||
            hex == "000000000000")
            continue;
        const bool wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
        // Tuples compare from the left and false sorts before true, so a wired interface with
        // index 4 beats a wireless one with index 3. The index decides only between interfaces of
        // the same kind.
        const auto candidate = std::make_tuple(wireless, number, hex);
        if (!best || candidate < *best) best = candidate;
    }
    if (!best) return std::nullopt;
    return std::get<2>(*best);
}

// An unreadable file is logged, a blank one is not, though both give the same fallback. Linux lets
// only root read this file by default, so the fallback is normal for an unprivileged process.
std::string SystemInfoReader::serialNumber() const {
    const auto serial = readSmallFile(root_ / "sys/class/dmi/id/product_serial");
    if (!serial) {
        LogError(fmt::format("Serial number is not readable at {}", (root_ / "sys/class/dmi/id/product_serial").string()));
        return "NOSERIALNUMBER";
    }
    const std::string value = trimmed(*serial);
    return value.empty() ? "NOSERIALNUMBER" : value;
}

std::string SystemInfoReader::hardwareModel() const {
    for (const char* file : {"sys/class/dmi/id/product_name", "proc/device-tree/model"}) {
        // A blank product name counts as missing, so the device-tree model still gets its turn.
        if (const auto model = readSmallFile(root_ / file)) {
            const std::string value = trimmed(*model);
            if (!value.empty()) return value;
        }
    }
    return "unknown";
}

CPUType SystemInfoReader::cpuType() const {
    const std::string machine = uname_().machine;
    if (machine == "aarch64" || machine == "arm64") return CPUType::arm64;
    if (machine == "x86_64" || machine == "amd64") return CPUType::x86_64;
    return CPUType::unknown;
}

std::string SystemInfoReader::osVersion() const {
    std::map<std::string, std::string> release;
    const auto text = readSmallFile(root_ / "etc/os-release");
    std::istringstream lines(text.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Trimming comes before unquoting, because trailing white space would hide the closing
        // quote. A repeated key keeps its last value.
        if (eq != std::string::npos) release[line.substr(0, eq)] = unquoted(trimmed(line.substr(eq + 1)));
    }
    // A missing key yields an empty string here, which versionTriple rejects, so the kernel
    // release is used next.
    if (auto version = versionTriple(release["VERSION_ID"])) return *version;
    return versionTriple(uname_().release).value_or("0.0.0");
}

namespace SystemInfo {

const std::optional<std::string>& mac() {
    // The static is initialised once, even with concurrent first callers, and the returned
    // reference stays valid afterwards. Absence is kept as well: an interface that appears later
    // is not noticed by this process.
    static const std::optional<std::string> value = SystemInfoReader().macAddress();
    return value;
}

const std::string& serialNumber() {
    static const std::string value = SystemInfoReader().serialNumber();
    return value;
}

std::string getHardwareModel() { return SystemInfoReader().hardwareModel(); }
CPUType getCPUType() { return SystemInfoReader().cpuType(); }
std::string getOSVersion() { return SystemInfoReader().osVersion(); }

std::vector<SystemExtensionInfo> getActiveSystemExtensions() { return {}; }

std::vector<SystemExtensionInfo> parseSystemExtensions(const std::string& output) {
    std::vector<SystemExtensionInfo> result;
    bool titlesSkipped = false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const auto columns = splitTabs(line);
        // This check precedes the title check, so summary and category lines, having fewer
        // columns, do not use up the title slot.
        if (columns.size() != 6) continue;
        if (!titlesSkipped) {
            titlesSkipped = true;
            continue;
        }
        if (columns[1].empty()) continue;
        // Any non-empty text in the first column means enabled; the mark itself is not compared.
        result.push_back({withoutVersionGroups(columns[3]), columns[2], !columns[0].empty()});
    }
    return result;
}

}  // namespace SystemInfo

}  // namespace tessiva
