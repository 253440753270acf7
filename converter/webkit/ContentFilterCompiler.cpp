/*
 * Turns WebKitGTK's asynchronous filter store into a blocking call. The compile function starts a
 * save and runs a main loop; the callback records the outcome in a shared context and quits that
 * loop, after which the outcome is returned.
 */
#include "converter/webkit/ContentFilterCompiler.h"

#include <webkit2/webkit2.h>

namespace tessiva::converter::webkit {

namespace {

// Lives on the stack of compileContentFilter, which is sound because that function does not return
// before the callback has quit the loop.
struct SaveContext {
    GMainLoop* loop = nullptr;
    CompileOutcome outcome;
};

void onSaved(GObject* source, GAsyncResult* result, gpointer data) {
    auto* context = static_cast<SaveContext*>(data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    if (filter != nullptr) {
        context->outcome.ok = true;
        // The finish call hands over a reference; only success matters here, so it is released at
        // once.
        webkit_user_content_filter_unref(filter);
    } else {
        // The message is copied into the outcome before the error that owns it is freed.
        context->outcome.error = error != nullptr ? error->message : "unknown error";
    }
    if (error != nullptr) g_error_free(error);
    g_main_loop_quit(context->loop);
}

}  // namespace

CompileOutcome compileContentFilter(const std::string& json, const std::filesystem::path& storeFolder) {
    // WebKit answers on the thread's default main context (its main run loop), so the
    // loop runs there rather than on a private context.
    SaveContext context;
    context.loop = g_main_loop_new(nullptr, FALSE);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(storeFolder.c_str());
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    webkit_user_content_filter_store_save(store, "rules", bytes, nullptr, onSaved, &context);
    g_main_loop_run(context.loop);
    g_bytes_unref(bytes);
    g_object_unref(store);
    g_main_loop_unref(context.loop);
    return context.outcome;
}

}  // namespace tessiva::converter::webkit
