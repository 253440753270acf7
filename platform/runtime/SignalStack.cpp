/*
 * Maps an alternate signal stack the first time a thread asks for one and gives it back when the
 * thread ends. A thread-local object owns the mapping, and its pointer doubles as the flag that
 * the work is done.
 */
#include "platform/runtime/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace tessiva::runtime {
namespace {

// Room for the crash handler's frames and backtrace(), with a guard page below.
constexpr size_t kStackBytes = 256 * 1024;

class ThreadSignalStack {
public:
    void ensure() {
        if (memory_) return;
        stack_t current{};
        // An existing stack belongs to someone else: memory_ stays null, so the destructor leaves
        // it alone.
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const long minimum = ::sysconf(_SC_SIGSTKSZ);
        const size_t usable = std::max(kStackBytes, minimum > 0 ? static_cast<size_t>(minimum) : size_t{0});
        // Rounds up to whole pages and adds the guard: with 4096-byte pages, 262144 usable bytes
        // give 266240.
        const size_t total = page + (usable + page - 1) / page * page;
        void* memory = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return;
        ::mprotect(memory, page, PROT_NONE);
        stack_t stack{};
        // Starts one page up because stacks grow down towards the guard.
        stack.ss_sp = static_cast<char*>(memory) + page;
        stack.ss_size = total - page;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, total);
            return;
        }
        memory_ = memory;
        size_ = total;
    }

    ~ThreadSignalStack() {
        if (!memory_) return;
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        ::munmap(memory_, size_);
    }

private:
    void* memory_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

void ensureSignalStack() {
    thread_local ThreadSignalStack stack;
    stack.ensure();
}

}  // namespace tessiva::runtime
