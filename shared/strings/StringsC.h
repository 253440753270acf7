/* URL query escaping for callers in C. */
#ifndef TESSIVA_STRINGS_C_H
#define TESSIVA_STRINGS_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* The UTF-8 text percent-encoded for a URL query value (everything but ASCII letters,
 * digits and "-._~" escaped), in a new buffer the caller frees with free(); NULL for a
 * NULL argument or text that is not UTF-8. */
char* TessivaEscapedUrlQueryParamFrom(const char* text);

#ifdef __cplusplus
}
#endif

#endif
