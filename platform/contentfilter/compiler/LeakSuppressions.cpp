// In sanitizer builds: WebKit and GLib keep caches for the life of the process, which the
// leak checker would report at exit and so turn a good compile into a failed one.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libwebkit2gtk\n"
           "leak:libjavascriptcoregtk\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n";
}
#endif
