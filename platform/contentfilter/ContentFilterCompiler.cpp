/*
 * Turns content-blocker JSON into filters on disk through WebKit's asynchronous store API, and
 * offers each operation as a blocking call. The caller's thread queues a job on one GLib loop
 * thread and sleeps on a future until a WebKit callback there fulfils it. A compile writes into a
 * staging folder first and moves its files into the store only on success. The selector probe is
 * an ordinary compile of a one-entry list, while lookup and removal work on the store folder
 * directly.
 */
#include "platform/contentfilter/ContentFilterCompiler.h"

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace tessiva::platform {
namespace {

// One thread owns WebKit for the whole process: its own GLib main context and loop.
class WebKitThread {
public:
    // Initialisation of a local static is thread-safe, so callers racing to be first still get one
    // thread. The object is never deleted because the detached loop keeps using its context.
    static WebKitThread& shared() {
        static WebKitThread* const thread = new WebKitThread();  // lives until exit
        return *thread;
    }

    // Runs `work` on the WebKit thread; `work` calls `finish` when its async call ends.
    template <class T>
    T run(std::function<void(std::function<void(T)> finish)> work) {
        // The promise is shared because std::function needs a copyable callable and std::promise
        // can only be moved. It also outlives the job, which is freed before an asynchronous
        // WebKit call ends.
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        auto* job = new std::function<void()>([work = std::move(work), promise]() {
            work([promise](T value) { promise->set_value(std::move(value)); });
        });
        // Must not be reached from the WebKit thread itself: the job would run at once, and the
        // wait below would then block the loop that has to deliver its callback.
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return future.get();
    }

private:
    WebKitThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::promise<void> started;
        auto ready = started.get_future();
        // Asynchronous GLib calls report to the thread-default context of the thread that starts
        // them, so it is pushed before any job can run. The constructor waits because the lambda
        // refers to the local `started`.
        thread_ = std::thread([this, &started] {
            g_main_context_push_thread_default(context_);
            started.set_value();
            g_main_loop_run(loop_);
        });
        thread_.detach();
        ready.wait();
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

using Result = ContentFilterCompiler::Result;

// Travels through WebKit's C callback as a plain pointer; the callback releases the store
// reference and deletes the struct.
struct SaveCall {
    std::function<void(Result)> finish;
    WebKitUserContentFilterStore* store;
};

}  // namespace

ContentFilterCompiler::ContentFilterCompiler(std::filesystem::path storeDirectory) : store_(std::move(storeDirectory)) {}

// With the store /x/filters, identifier "ads" stages in /x/filters.staging/ads.
std::filesystem::path ContentFilterCompiler::stagingFolder(const std::string& identifier) const {
    // A sibling of the store, on the same file system, so the final rename is atomic.
    return store_.parent_path() / (store_.filename().string() + ".staging") / identifier;
}

Result ContentFilterCompiler::compile(const std::string& identifier, const std::string& json) const {
    namespace fs = std::filesystem;
    // The identifier becomes a folder name that is deleted recursively below, so "..", "a/b" and
    // an empty name must not get through.
    if (identifier.empty() || identifier.front() == '.' ||
        identifier.find_first_of("/\\") != std::string::npos) {
        return Result{false, "Not a filter identifier: " + identifier};
    }
    std::error_code ec;
    fs::create_directories(store_, ec);
    if (ec) return Result{false, "Cannot create the filter store " + store_.string() + ": " + ec.message()};
    const fs::path staging = stagingFolder(identifier);
    // Compiles of the same identifier in the same store must not overlap, since each begins by
    // clearing the folder the other writes to.
    fs::remove_all(staging, ec);  // what a stopped compile left
    fs::create_directories(staging, ec);
    if (ec) return Result{false, "Cannot create the staging folder " + staging.string() + ": " + ec.message()};
    Result result = compileInto(staging.string(), identifier, json);
    if (result.ok) {
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            fs::rename(it->path(), store_ / it->path().filename(), ec);
            // Leaves before the loop's increment, which would overwrite `ec` and lose the rename's
            // error.
            if (ec) break;
            result.files.push_back(it->path().filename().string());
        }
        if (ec) result = Result{false, "Cannot move the compiled filter into " + store_.string() + ": " + ec.message()};
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return result;
}

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace

bool ContentFilterCompiler::keepsHidingSelector(const std::string& selector) const {
    // The trigger matches every URL and the list has this one entry, so the outcome depends on the
    // selector alone once the folders can be written.
    const std::string json = R"([{"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":)" +
                             jsonString(selector) + "}}]";
    return compile(kProbeIdentifier, json).ok;
}

Result ContentFilterCompiler::compileInto(const std::string& path, const std::string& identifier,
                                          const std::string& json) {
    return WebKitThread::shared().run<Result>([path, identifier, json](std::function<void(Result)> finish) {
        auto* call = new SaveCall{std::move(finish), webkit_user_content_filter_store_new(path.c_str())};
        // Copies the JSON, because the captured string is freed with the job while the save may
        // still be running.
        GBytes* source = g_bytes_new(json.data(), json.size());
        webkit_user_content_filter_store_save(
            call->store, identifier.c_str(), source, nullptr,
            [](GObject* object, GAsyncResult* asyncResult, gpointer data) {
                auto* call = static_cast<SaveCall*>(data);
                GError* error = nullptr;
                WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(object), asyncResult, &error);
                Result result;
                if (filter) {
                    result.ok = true;
                    webkit_user_content_filter_unref(filter);
                } else {
                    result.error = error && error->message ? error->message : "unknown WebKit error";
                }
                if (error) g_error_free(error);
                g_object_unref(call->store);
                // Moved out first, since it lives inside the struct about to be deleted. Calling
                // it last wakes the caller only after the cleanup.
                auto finish = std::move(call->finish);
                delete call;
                finish(std::move(result));
            },
            call);
        g_bytes_unref(source);
    });
}

// Asks the library loaded at run time, not the header's version macros, and does so on the
// caller's own thread.
std::string ContentFilterCompiler::webKitVersion() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// Really loads the filter instead of looking for a file, so an entry WebKit cannot load also
// counts as absent.
bool ContentFilterCompiler::contains(const std::string& identifier) const {
    const std::string path = store_.string();
    return WebKitThread::shared().run<bool>([path, identifier](std::function<void(bool)> finish) {
        auto* store = webkit_user_content_filter_store_new(path.c_str());
        auto* done = new std::function<void(bool)>(std::move(finish));
        webkit_user_content_filter_store_load(
            store, identifier.c_str(), nullptr,
            [](GObject* object, GAsyncResult* asyncResult, gpointer data) {
                auto* done = static_cast<std::function<void(bool)>*>(data);
                GError* error = nullptr;
                WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(object), asyncResult, &error);
                // The pointer is only compared with null after this, never dereferenced.
                if (filter) webkit_user_content_filter_unref(filter);
                if (error) g_error_free(error);
                g_object_unref(object);
                (*done)(filter != nullptr);
                delete done;
            },
            done);
    });
}

bool ContentFilterCompiler::remove(const std::string& identifier) const {
    const std::string path = store_.string();
    return WebKitThread::shared().run<bool>([path, identifier](std::function<void(bool)> finish) {
        auto* store = webkit_user_content_filter_store_new(path.c_str());
        // Kept on the heap because the C callback can carry only a pointer, and it runs after this
        // lambda has returned.
        auto* done = new std::function<void(bool)>(std::move(finish));
        webkit_user_content_filter_store_remove(
            store, identifier.c_str(), nullptr,
            [](GObject* object, GAsyncResult* asyncResult, gpointer data) {
                auto* done = static_cast<std::function<void(bool)>*>(data);
                GError* error = nullptr;
                const gboolean removed = webkit_user_content_filter_store_remove_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(object), asyncResult, &error);
                if (error) g_error_free(error);
                g_object_unref(object);
                (*done)(removed);
                delete done;
            },
            done);
    });
}

}  // namespace tessiva::platform
