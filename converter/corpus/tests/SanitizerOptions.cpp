// WebKit's rule compiler allocates and frees hundreds of megabytes for each list. With
// the address sanitizer's default quarantine (256 MB) nearly every allocation is fresh
// memory from the system, which doubled the run. A small quarantine still delays the
// reuse of freed memory long enough to catch a use after free in the code under test.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
}
