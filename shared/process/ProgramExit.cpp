/*
 * Flushes every open C output stream and then leaves through _Exit, which runs neither destructors
 * nor atexit handlers, so the leak check has to be called explicitly before it.
 */
#include "shared/process/ProgramExit.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define TESSIVA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TESSIVA_LEAK_CHECK 1
#endif
#endif

#if defined(TESSIVA_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace tessiva {

void exitKeepingStaticObjects(int status) {
    std::fflush(nullptr);
#if defined(TESSIVA_LEAK_CHECK)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

}  // namespace tessiva
