/* The C entry points, called from C. */
#include "shared/logger/LoggerC.h"

/* Counts its calls through context, so the caller can see how many records asked for their text. */
static const char* message(void* context) {
    ++*(int*)context;
    return "from C";
}

int tessivaLoggerCallFromC(int* calls) {
    LoggerLogCInfo(message, calls, "/src/Bridge.c", "bridge", 10u);
    LoggerLogCDebug(message, calls, "/src/Bridge.c", "bridge", 11u);
    LoggerLogCErrorTrace("/src/Bridge.c", "bridge", 12u);
    return 0;
}
