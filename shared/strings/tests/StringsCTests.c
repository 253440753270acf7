/* The C entry point, called from C. */
#include <stdlib.h>
#include <string.h>

#include "shared/strings/StringsC.h"

int tessivaStringsCEscapes(void) {
    /* The returned buffer belongs to the caller and is released with free. */
    char* escaped = TessivaEscapedUrlQueryParamFrom("a b&c=d/\xc3\xa9");
    const int ok = escaped != NULL && strcmp(escaped, "a%20b%26c%3Dd%2F%C3%A9") == 0;
    free(escaped);
    /* Invalid UTF-8 and a null input both give NULL, so nothing needs freeing here. */
    return ok && TessivaEscapedUrlQueryParamFrom("\xff") == NULL && TessivaEscapedUrlQueryParamFrom(NULL) == NULL;
}
