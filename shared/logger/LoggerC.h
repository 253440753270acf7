/* C entry points of the process's logger. The message callback is called at most
 * once, only when the record passes the level check; the text it returns must stay
 * valid until the entry point returns. */
#ifndef TESSIVA_LOGGER_C_H
#define TESSIVA_LOGGER_C_H

#ifdef __cplusplus
extern "C" {
#endif

typedef const char* (*TessivaLogMessageFn)(void* context);

void LoggerLogCVerbose(TessivaLogMessageFn message, void* context, const char* file, const char* function,
                       unsigned line);
void LoggerLogCDebug(TessivaLogMessageFn message, void* context, const char* file, const char* function,
                     unsigned line);
void LoggerLogCInfo(TessivaLogMessageFn message, void* context, const char* file, const char* function,
                    unsigned line);
void LoggerLogCWarning(TessivaLogMessageFn message, void* context, const char* file, const char* function,
                       unsigned line);
void LoggerLogCError(TessivaLogMessageFn message, void* context, const char* file, const char* function,
                     unsigned line);

void LoggerLogCVerboseTrace(const char* file, const char* function, unsigned line);
void LoggerLogCDebugTrace(const char* file, const char* function, unsigned line);
void LoggerLogCErrorTrace(const char* file, const char* function, unsigned line);

#ifdef __cplusplus
}
#endif

#endif
