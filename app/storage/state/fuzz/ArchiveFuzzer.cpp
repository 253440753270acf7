// Archives arrive from another process: any bytes must decode or be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/storage/state/KeyedArchive.h"

using namespace tessiva::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        // The reads of the application state, then the same values archived again must
        // decode to the same bits.
        KeyedUnarchiver in(bytes, "EBAAppState");
        const bool protection = in.decodeBool("isProtectionEnabled");
        const double stamp = in.decodeDouble("lastCheckTime");
        const int32_t level = in.decodeInt32("logLevel");
        KeyedArchiver out("EBAAppState");
        out.encodeBool("isProtectionEnabled", protection);
        out.encodeDouble("lastCheckTime", stamp);
        out.encodeInt32("logLevel", level);
        KeyedUnarchiver again(out.bytes(), "EBAAppState");
        const double back = again.decodeDouble("lastCheckTime");
        if (again.decodeBool("isProtectionEnabled") != protection || again.decodeInt32("logLevel") != level ||
            std::memcmp(&back, &stamp, sizeof stamp) != 0)
            __builtin_trap();
    } catch (const ArchiveError&) {
    }
    try {
        (void)KeyedUnarchiver::className(bytes);
    } catch (const ArchiveError&) {
    }
    return 0;
}
