/*
 * Turns the state objects for the Safari extension into archives, back into objects and into text
 * for logs. Encoding and decoding use the same field names, and decoding fills a new object field
 * by field. Time stamps count seconds from 2001 and are shown as UTC dates, except that exactly 0
 * shows a replaceable text shared by the whole process and guarded by a mutex.
 */
#include "app/storage/state/ExtensionStateObjects.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

constexpr double kReferenceDateUnix = 978307200.0;  // 2001-01-01 00:00:00 UTC

std::string iso8601(double timestamp) {
    // Rounding down keeps whole seconds on both sides of the reference date: 0.9 shows
    // 2001-01-01T00:00:00Z and -0.5 shows 2000-12-31T23:59:59Z.
    const double unix = std::floor(timestamp + kReferenceDateUnix);
    // Outside what the calendar can write, there is no date to show.
    if (!std::isfinite(unix) || std::fabs(unix) > 2.5e11) return std::string();
    // Reached only with a finite value in range, as casting any other double to an integer may be
    // undefined.
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm utc{};
    if (!::gmtime_r(&t, &utc)) return std::string();
    // The C calendar counts years from 1900 and months from 0.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// A function-local static is built on first use, so it is ready even for callers that run during
// static initialization.
std::mutex& zeroMutex() {
    static std::mutex m;
    return m;
}

// Callers must hold zeroMutex() for as long as they use the reference.
std::optional<std::string>& zeroText() {
    static std::optional<std::string> text;
    return text;
}

}  // namespace

// The level is copied once, so a later change of the logger does not reach this object.
EBAAppState::EBAAppState()
    : lastCheckTime(currentTimestamp()), logLevel(static_cast<int32_t>(Logger::shared().logLevel())) {}

double EBAAppState::currentTimestamp() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - kReferenceDateUnix;
}

std::string EBAAppState::zeroTimestampString() {
    std::lock_guard guard(zeroMutex());
    // Calls iso8601 directly, because timestampString(0) would come back here while the mutex is
    // held.
    if (!zeroText()) zeroText() = iso8601(0);
    return *zeroText();
}

void EBAAppState::setZeroTimestampString(std::string text) {
    std::lock_guard guard(zeroMutex());
    zeroText() = std::move(text);
}

std::string EBAAppState::timestampString(double timestamp) {
    // Also the path of a decoded state whose archive had no lastCheckTime.
    if (timestamp == 0) return zeroTimestampString();
    return iso8601(timestamp);
}

std::string EBAAppState::currentTimestampString() { return timestampString(currentTimestamp()); }

std::string EBAAppState::lastCheckTimeString() const { return timestampString(lastCheckTime); }

std::string EBAAppState::description() const {
    return fmt::format("<{}: 0x{:016x}> isProtectionEnabled: {}, lastCheckTime: {}, logLevel: {}, theme: {}",
                       kClassName, reinterpret_cast<uintptr_t>(this), isProtectionEnabled ? "true" : "false",
                       lastCheckTimeString(), logLevel, theme);
}

// The names and integer widths must match decode(), which throws when a field holds another type.
void EBAAppState::encode(KeyedArchiver& archiver) const {
    archiver.encodeBool("isProtectionEnabled", isProtectionEnabled);
    archiver.encodeDouble("lastCheckTime", lastCheckTime);
    archiver.encodeInt32("logLevel", logLevel);
    archiver.encodeInt32("theme", theme);
}

EBAAppState EBAAppState::decode(const KeyedUnarchiver& unarchiver) {
    // The constructor stamps the current time and log level, so each field has to be overwritten
    // below even when its key is absent.
    EBAAppState state;
    state.isProtectionEnabled = unarchiver.decodeBool("isProtectionEnabled");
    state.lastCheckTime = unarchiver.decodeDouble("lastCheckTime");
    state.logLevel = unarchiver.decodeInt32("logLevel");
    state.theme = unarchiver.decodeInt32("theme");
    return state;
}

std::string EBACurrentFilteringState::description() const {
    return fmt::format("[< {}: {}> isFilteringEnabled: {}]", kClassName, static_cast<const void*>(this),
                       isFilteringEnabled ? "true" : "false");
}

void EBACurrentFilteringState::encode(KeyedArchiver& archiver) const {
    archiver.encodeBool("isFilteringEnabled", isFilteringEnabled);
}

EBACurrentFilteringState EBACurrentFilteringState::decode(const KeyedUnarchiver& unarchiver) {
    EBACurrentFilteringState state;
    state.isFilteringEnabled = unarchiver.decodeBool("isFilteringEnabled");
    return state;
}

}  // namespace tessiva::app
