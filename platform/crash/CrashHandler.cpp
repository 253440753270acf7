/*
 * Writes a crash report from inside a signal handler, using paths, a JSON head and buffers set up
 * beforehand. Installing fills a slot and publishes it through an atomic pointer; on a crash, the
 * handler streams the head, time, signal and stack frames into a temporary file and renames it to
 * its final name. It then restores the default action and raises the signal again, so the process
 * still dies of it. The handler's own code keeps to fixed buffers, because the crash may have
 * struck inside the allocator.
 */
#include "platform/crash/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/runtime/SignalStack.h"

namespace tessiva::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kMaxFrames = 64;

// Everything the handler needs, prepared outside of it.
struct Prepared {
    char finalPath[4096];
    char tempPath[4096];
    char head[64 * 1024];
    size_t headLength;
};

// Installs alternate between the two slots: while slot 0 is published, the next install fills slot
// 1 and then switches the pointer, so the published slot is not the one being overwritten.
Prepared preparedSlots[2];
std::atomic<Prepared*> prepared{nullptr};
// Set by the first crashing thread and never cleared, which also leaves mapsBuffer to a single
// user.
std::atomic<bool> handling{false};
// Static so that its 512 KiB do not come out of the handler's stack. A longer map is cut off at
// the end, and addresses in the lost part get no module.
char mapsBuffer[512 * 1024];

// A fixed buffer the handler writes through; no allocation.
class Writer {
public:
    // The descriptor is borrowed: the writer flushes to it but does not close it.
    explicit Writer(int fd) : fd_(fd) {}
    ~Writer() { flush(); }
    void put(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            if (used_ == sizeof buffer_) flush();
            buffer_[used_++] = text[i];
        }
    }
    void put(const char* text) { put(text, strlen(text)); }
    void number(uint64_t value) {
        // Digits come out lowest first and are emitted backwards: 305 is stored as 5, 0, 3. The
        // largest 64-bit value has 20 digits, so 24 places suffice, and the do-while prints "0"
        // for zero.
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (n) put(&digits[--n], 1);
    }
    // A JSON text; control characters as \u00XX.
    void quoted(const char* text, size_t length) {
        static const char hex[] = "0123456789abcdef";
        put("\"");
        for (size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\') {
                const char escaped[2] = {'\\', static_cast<char>(c)};
                put(escaped, 2);
            } else if (c < 0x20) {
                const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                put(escaped, 6);
            } else {
                put(reinterpret_cast<const char*>(&c), 1);
            }
        }
        put("\"");
    }
    void flush() {
        size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The flag stays set for the writer's lifetime and the unwritten bytes are
                // discarded, so later output can go on without overrunning the buffer; the caller
                // checks the flag at the end.
                failed_ = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        used_ = 0;
    }
    bool failed() const { return failed_; }

private:
    int fd_;
    char buffer_[4096];
    size_t used_ = 0;
    bool failed_ = false;
};

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
    }
    return "signal";
}

// Reads lower-case hex digits and leaves p on the first other character: "1f-" gives 31 with p at
// the dash. Without a digit it returns 0 and p does not move.
uint64_t parseHex(const char*& p, const char* end) {
    uint64_t value = 0;
    while (p < end) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else break;
        value = value * 16 + static_cast<uint64_t>(digit);
        ++p;
    }
    return value;
}

size_t readMaps() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t used = 0;
    // The kernel may hand the map over in pieces, so reading goes on until the end of the file or
    // a full buffer. A length of 0 just means that frames are written without modules.
    while (used < sizeof mapsBuffer) {
        const ssize_t n = ::read(fd, mapsBuffer + used, sizeof mapsBuffer - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    return used;
}

// The module holding `address` and the address's offset in that module's file.
bool moduleOf(uint64_t address, size_t mapsLength, const char*& path, size_t& pathLength, uint64_t& offset) {
    const char* p = mapsBuffer;
    const char* end = mapsBuffer + mapsLength;
    while (p < end) {
        const char* line = p;
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
        // Moved on before the line is parsed, so every continue below goes to the next line.
        p = lineEnd + 1;
        const char* q = line;
        const uint64_t start = parseHex(q, lineEnd);
        if (q >= lineEnd || *q != '-') continue;
        ++q;
        const uint64_t stop = parseHex(q, lineEnd);
        // The end of a mapping is exclusive: an address equal to stop belongs to the next one, if
        // any.
        if (address < start || address >= stop) continue;
        // perms, offset, dev, inode, path
        while (q < lineEnd && *q == ' ') ++q;
        while (q < lineEnd && *q != ' ') ++q;
        while (q < lineEnd && *q == ' ') ++q;
        const uint64_t fileOffset = parseHex(q, lineEnd);
        for (int field = 0; field < 2; ++field) {
            while (q < lineEnd && *q == ' ') ++q;
            while (q < lineEnd && *q != ' ') ++q;
        }
        while (q < lineEnd && *q == ' ') ++q;
        // Points into mapsBuffer with no terminating zero, hence the separate length. A mapping
        // without a name gives length 0 and still counts as found.
        path = q;
        pathLength = static_cast<size_t>(lineEnd - q);
        // For a mapping 1000-3000 (hex) with file offset 2000, address 1234 gives 234 + 2000 =
        // 2234 in the file.
        offset = address - start + fileOffset;
        return true;
    }
    return false;
}

uint64_t programCounter(void* context) {
    if (!context) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uint64_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void writeFrame(Writer& out, uint64_t address, size_t mapsLength, bool first) {
    if (!first) out.put(",");
    out.put("{\"address\":");
    out.number(address);
    const char* path = nullptr;
    size_t pathLength = 0;
    uint64_t offset = 0;
    if (moduleOf(address, mapsLength, path, pathLength, offset)) {
        out.put(",\"module\":");
        out.quoted(path, pathLength);
        out.put(",\"offset\":");
        out.number(offset);
    }
    out.put("}");
}

void writeReport(const Prepared& state, int signal, void* context) {
    const int fd = ::open(state.tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool failed;
    {
        // The inner scope ends the writer before fsync and close, so its destructor cannot write
        // to a closed descriptor.
        Writer out(fd);
        out.put(state.head, state.headLength);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        out.put(",\"timestamp\":");
        out.number(static_cast<uint64_t>(now.tv_sec));
        out.put(".");
        const uint64_t millis = static_cast<uint64_t>(now.tv_nsec) / 1000000;
        // Padded to three digits, as this is a decimal fraction: 7 ms must read ".007", not ".7".
        const char digits[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                                static_cast<char>('0' + millis % 10)};
        out.put(digits, 3);
        out.put(",\"exception\":{\"signal\":");
        out.number(static_cast<uint64_t>(signal));
        out.put(",\"name\":\"");
        out.put(signalName(signal));
        out.put("\",\"frames\":[");
        const size_t mapsLength = readMaps();
        bool first = true;
        // The interrupted instruction goes first, as backtrace starts from within the handler. A
        // zero counter is skipped, and first then stays true so that the list does not open with a
        // comma.
        if (const uint64_t pc = programCounter(context)) {
            writeFrame(out, pc, mapsLength, true);
            first = false;
        }
        void* frames[kMaxFrames];
        const int count = ::backtrace(frames, static_cast<int>(kMaxFrames));
        for (int i = 0; i < count; ++i) {
            writeFrame(out, reinterpret_cast<uint64_t>(frames[i]), mapsLength, first);
            first = false;
        }
        // Closes the frame list, the exception and the outer object that the prepared head left
        // open.
        out.put("]}}\n");
        // Flushed explicitly so that a failure of the last write shows in failed(); in the
        // destructor it would come too late to be read.
        out.flush();
        failed = out.failed();
    }
    failed = ::fsync(fd) != 0 || failed;
    ::close(fd);
    if (failed) {
        ::unlink(state.tempPath);
        return;
    }
    ::rename(state.tempPath, state.finalPath);
}

void onCrash(int signal, siginfo_t*, void* context) {
    const int savedErrno = errno;
    if (handling.exchange(true)) {
        // Another thread is writing the report; it ends the process.
        for (;;) ::pause();
    }
    if (Prepared* state = prepared.load()) writeReport(*state, signal, context);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // A signal is blocked while its handler runs, so without unblocking it the raise below would
    // stay pending until this function returns.
    sigset_t unblock;
    ::sigemptyset(&unblock);
    ::sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

// The size includes the terminating zero, so a 4096-byte array takes at most 4095 characters.
// Longer text is refused, not cut, since a shortened path or JSON head would be useless.
bool copyInto(char* target, size_t size, const std::string& text) {
    if (text.size() + 1 > size) return false;
    memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void installCrashHandler(const std::filesystem::path& reportsFolder, const std::string& eventId,
                         const std::string& reportHead) {
    static std::mutex mutex;
    static size_t nextSlot = 0;
    std::lock_guard lock(mutex);
    // The installing thread; the runtime's threads get theirs when they start.
    runtime::ensureSignalStack();
    Prepared& slot = preparedSlots[nextSlot];
    nextSlot ^= 1;
    const std::string finalPath = (reportsFolder / (eventId + ".json")).string();
    const std::string tempPath = (reportsFolder / ("." + eventId + ".tmp")).string();
    if (!copyInto(slot.finalPath, sizeof slot.finalPath, finalPath) ||
        !copyInto(slot.tempPath, sizeof slot.tempPath, tempPath) ||
        !copyInto(slot.head, sizeof slot.head, reportHead)) {
        // Withdraws any earlier preparation too: handlers already installed then write no report
        // and just let the process die of the signal.
        prepared.store(nullptr);
        return;
    }
    slot.headLength = reportHead.size();
    // Published last, once each field of the slot is filled, so a handler that sees the pointer
    // also sees the complete contents.
    prepared.store(&slot);

    // Handlers are registered once per process; later installs only switch the slot that onCrash
    // reads.
    static std::once_flag once;
    std::call_once(once, [] {
        // backtrace() loads its unwinder on first use: do that now, not in the handler.
        void* warmUp[2];
        ::backtrace(warmUp, 2);
        for (const int signal : kSignals) {
            struct sigaction action {};
            action.sa_sigaction = onCrash;
            // SA_ONSTACK runs the handler on the alternate stack, without which a stack overflow
            // would leave it no room to run.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            ::sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

}  // namespace tessiva::crash
