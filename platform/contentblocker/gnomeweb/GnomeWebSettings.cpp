#include "platform/contentblocker/gnomeweb/GnomeWebSettings.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace tessiva::platform {
namespace {

constexpr const char* kSchema = "org.gnome.Epiphany";
constexpr const char* kWebChild = "web";
constexpr const char* kContentFiltersKey = "content-filters";
constexpr const char* kAdblockKey = "enable-adblock";

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

bool schemaInstalled() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return false;
    const bool hasKeys = g_settings_schema_has_key(schema, kContentFiltersKey);
    g_settings_schema_unref(schema);
    return hasKeys;
}

bool programInstalled() {
    for (const char* name : {"epiphany", "epiphany-browser"}) {
        if (gchar* found = g_find_program_in_path(name)) {
            g_free(found);
            return true;
        }
    }
    return false;
}

// The lock a settings thread holds while its context dispatches, let go while it polls.
thread_local std::unique_lock<std::mutex>* dispatchLock = nullptr;

gint pollUnlocked(GPollFD* fds, guint count, gint timeout) {
    dispatchLock->unlock();
    const gint ready = g_poll(fds, count, timeout);
    dispatchLock->lock();
    return ready;
}

// A thread with a GLib main context of its own that always runs: GSettings tells of
// changes only through a main context that runs, and the program may run none at all
// (without a display). The keyfile back-end also reads a change made elsewhere only when
// its file monitor tells the context it was made in: a back-end of the same file is made
// here and every read and write goes through it. That back-end frees what it read when it
// reads the file again, so every use of it, and this context's dispatch, holds one lock;
// the watcher is called outside it.
class SettingsThread {
public:
    SettingsThread() : context_(g_main_context_new()) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        started.wait();
    }
    ~SettingsThread() {
        runHere([this] { quit_ = true; });
        thread_.join();
        g_main_context_unref(context_);
    }
    SettingsThread(const SettingsThread&) = delete;
    SettingsThread& operator=(const SettingsThread&) = delete;

    // Calls `use` with GNOME Web's settings (`child`: its web settings) in the back-end
    // this thread keeps, under its lock.
    template <class Use>
    auto with(bool child, Use use) const {
        std::lock_guard guard(access_);
        SettingsPtr settings(backend_ ? g_settings_new_with_backend(kSchema, backend_) : g_settings_new(kSchema));
        if (child) settings.reset(g_settings_get_child(settings.get(), kWebChild));
        return use(settings.get());
    }

    // Calls `changed` on this thread after each change; nothing: no longer.
    void watch(std::function<void()> changed) {
        runHere([this, &changed] {
            unwatch();
            if (!changed) return;
            changed_ = std::make_shared<std::function<void()>>(std::move(changed));
            list_.reset(backend_ ? g_settings_new_with_backend(kSchema, backend_) : g_settings_new(kSchema));
            web_.reset(g_settings_get_child(list_.get(), kWebChild));
            const auto heard = G_CALLBACK(+[](GSettings*, const gchar*, gpointer self) {
                static_cast<SettingsThread*>(self)->heard_ = true;
            });
            g_signal_connect(list_.get(), (std::string("changed::") + kContentFiltersKey).c_str(), heard, this);
            g_signal_connect(web_.get(), (std::string("changed::") + kAdblockKey).c_str(), heard, this);
            // GSettings tells only of keys read since.
            g_strfreev(g_settings_get_strv(list_.get(), kContentFiltersKey));
            (void)g_settings_get_boolean(web_.get(), kAdblockKey);
        });
    }

private:
    void run(std::promise<void>& ready) {
        g_main_context_push_thread_default(context_);
        std::unique_lock lock(access_);
        dispatchLock = &lock;
        g_main_context_set_poll_func(context_, pollUnlocked);
        backend_ = ownBackend();
        ready.set_value();
        while (!quit_) {
            g_main_context_iteration(context_, TRUE);
            if (!std::exchange(heard_, false) || !changed_) continue;
            const auto changed = changed_;
            lock.unlock();
            (*changed)();
            lock.lock();
        }
        unwatch();
        if (backend_) g_object_unref(backend_);
        dispatchLock = nullptr;
        g_main_context_pop_thread_default(context_);
    }

    static GSettingsBackend* ownBackend() {
        GSettingsBackend* shared = g_settings_backend_get_default();
        const bool keyfile = std::strcmp(G_OBJECT_TYPE_NAME(shared), "GKeyfileSettingsBackend") == 0;
        g_object_unref(shared);
        if (!keyfile) return nullptr;
        gchar* file = g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", "keyfile", nullptr);
        GSettingsBackend* own = g_keyfile_settings_backend_new(file, "/", nullptr);
        g_free(file);
        return own;
    }

    void unwatch() {
        list_.reset();
        web_.reset();
        changed_.reset();
    }

    // Runs `work` on this thread, under its lock, and waits for it.
    void runHere(const std::function<void()>& work) {
        std::promise<void> done;
        auto finished = done.get_future();
        struct Call {
            const std::function<void()>* work;
            std::promise<void>* done;
        } call{&work, &done};
        g_main_context_invoke(
            context_,
            +[](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                (*call->work)();
                call->done->set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        finished.wait();
    }

    GMainContext* context_;
    mutable std::mutex access_;
    // This thread's own, under the lock:
    GSettingsBackend* backend_ = nullptr;
    bool quit_ = false;
    bool heard_ = false;
    std::shared_ptr<std::function<void()>> changed_;
    SettingsPtr list_;
    SettingsPtr web_;
    std::thread thread_;
};

// GSettings aborts the process on a schema it does not know: every use checks first.
class GioGnomeWebSettings final : public GnomeWebSettings {
public:
    bool isInstalled() const override { return schemaInstalled() && programInstalled(); }

    std::vector<std::string> contentFilters() const override {
        std::vector<std::string> urls;
        if (!schemaInstalled()) return urls;
        thread_.with(false, [&urls](GSettings* settings) {
            gchar** values = g_settings_get_strv(settings, kContentFiltersKey);
            for (gchar** value = values; value && *value; ++value) urls.emplace_back(*value);
            g_strfreev(values);
        });
        return urls;
    }

    std::vector<std::string> defaultContentFilters() const override {
        std::vector<std::string> urls;
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
        if (!schema || !g_settings_schema_has_key(schema, kContentFiltersKey)) {
            if (schema) g_settings_schema_unref(schema);
            return urls;
        }
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema, kContentFiltersKey);
        GVariant* value = g_settings_schema_key_get_default_value(key);
        gsize count = 0;
        const gchar** values = g_variant_get_strv(value, &count);
        for (gsize i = 0; i < count; ++i) urls.emplace_back(values[i]);
        g_free(values);
        g_variant_unref(value);
        g_settings_schema_key_unref(key);
        g_settings_schema_unref(schema);
        return urls;
    }

    std::optional<std::string> setContentFilters(const std::vector<std::string>& urls) override {
        if (!schemaInstalled()) return std::string("GNOME Web's settings are not installed");
        std::vector<const gchar*> values;
        for (const auto& url : urls) values.push_back(url.c_str());
        values.push_back(nullptr);
        return thread_.with(false, [&values](GSettings* settings) -> std::optional<std::string> {
            if (!g_settings_set_strv(settings, kContentFiltersKey, values.data()))
                return std::string("GNOME Web's setting ") + kContentFiltersKey + " is not writable";
            g_settings_sync();
            return std::nullopt;
        });
    }

    bool adblockEnabled() const override {
        return schemaInstalled() &&
               thread_.with(true, [](GSettings* web) { return g_settings_get_boolean(web, kAdblockKey) != FALSE; });
    }

    std::optional<std::string> setAdblockEnabled(bool enabled) override {
        if (!schemaInstalled()) return std::string("GNOME Web's settings are not installed");
        return thread_.with(true, [enabled](GSettings* web) -> std::optional<std::string> {
            if (!g_settings_set_boolean(web, kAdblockKey, enabled))
                return std::string("GNOME Web's setting ") + kAdblockKey + " is not writable";
            g_settings_sync();
            return std::nullopt;
        });
    }

    void watch(std::function<void()> changed) override {
        if (schemaInstalled()) thread_.watch(std::move(changed));
    }

private:
    SettingsThread thread_;
};

}  // namespace

std::shared_ptr<GnomeWebSettings> gioGnomeWebSettings() { return std::make_shared<GioGnomeWebSettings>(); }

}  // namespace tessiva::platform
