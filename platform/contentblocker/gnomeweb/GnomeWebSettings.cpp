#include "platform/contentblocker/gnomeweb/GnomeWebSettings.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstring>
#include <future>
#include <thread>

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

// A thread with a GLib main context of its own that always runs: GSettings tells of
// changes only through a main context that runs, and the program may run none at all
// (without a display). The keyfile back-end also reads a change made elsewhere only when
// its file monitor tells the context it was made in: a back-end of the same file is made
// here and every read and write goes through it. Others (dconf) read afresh and tell every
// context.
class SettingsThread {
public:
    SettingsThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] {
            g_main_context_push_thread_default(context_);
            backend_ = ownBackend();
            ready.set_value();
            g_main_loop_run(loop_);
            unwatch();
            if (backend_) g_object_unref(backend_);
            g_main_context_pop_thread_default(context_);
        });
        started.wait();
    }
    ~SettingsThread() {
        runHere([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    SettingsThread(const SettingsThread&) = delete;
    SettingsThread& operator=(const SettingsThread&) = delete;

    // GNOME Web's settings (`child`: its web settings) in the back-end this thread keeps.
    SettingsPtr open(bool child) const {
        SettingsPtr settings(backend_ ? g_settings_new_with_backend(kSchema, backend_) : g_settings_new(kSchema));
        return child ? SettingsPtr(g_settings_get_child(settings.get(), kWebChild)) : std::move(settings);
    }

    // Calls `changed` on this thread after each change; nothing: no longer.
    void watch(std::function<void()> changed) {
        runHere([this, &changed] {
            unwatch();
            if (!changed) return;
            changed_ = std::make_unique<std::function<void()>>(std::move(changed));
            list_ = open(false);
            web_ = open(true);
            const auto tell = G_CALLBACK(+[](GSettings*, const gchar*, gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
            });
            g_signal_connect(list_.get(), (std::string("changed::") + kContentFiltersKey).c_str(), tell, changed_.get());
            g_signal_connect(web_.get(), (std::string("changed::") + kAdblockKey).c_str(), tell, changed_.get());
            // GSettings tells only of keys read since.
            g_strfreev(g_settings_get_strv(list_.get(), kContentFiltersKey));
            (void)g_settings_get_boolean(web_.get(), kAdblockKey);
        });
    }

private:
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

    // Runs `work` on this thread and waits for it.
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
    GMainLoop* loop_;
    GSettingsBackend* backend_ = nullptr;
    std::unique_ptr<std::function<void()>> changed_;
    SettingsPtr list_;  // after changed_: goes first
    SettingsPtr web_;   // likewise
    std::thread thread_;
};

// GSettings aborts the process on a schema it does not know: every use checks first.
class GioGnomeWebSettings final : public GnomeWebSettings {
public:
    bool isInstalled() const override { return schemaInstalled() && programInstalled(); }

    std::vector<std::string> contentFilters() const override {
        std::vector<std::string> urls;
        auto settings = open();
        if (!settings) return urls;
        gchar** values = g_settings_get_strv(settings.get(), kContentFiltersKey);
        for (gchar** value = values; value && *value; ++value) urls.emplace_back(*value);
        g_strfreev(values);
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
        auto settings = open();
        if (!settings) return std::string("GNOME Web's settings are not installed");
        std::vector<const gchar*> values;
        for (const auto& url : urls) values.push_back(url.c_str());
        values.push_back(nullptr);
        if (!g_settings_set_strv(settings.get(), kContentFiltersKey, values.data()))
            return std::string("GNOME Web's setting ") + kContentFiltersKey + " is not writable";
        g_settings_sync();
        return std::nullopt;
    }

    bool adblockEnabled() const override {
        auto web = openWeb();
        return web && g_settings_get_boolean(web.get(), kAdblockKey);
    }

    std::optional<std::string> setAdblockEnabled(bool enabled) override {
        auto web = openWeb();
        if (!web) return std::string("GNOME Web's settings are not installed");
        if (!g_settings_set_boolean(web.get(), kAdblockKey, enabled))
            return std::string("GNOME Web's setting ") + kAdblockKey + " is not writable";
        g_settings_sync();
        return std::nullopt;
    }

    void watch(std::function<void()> changed) override {
        if (schemaInstalled()) thread_.watch(std::move(changed));
    }

private:
    SettingsThread thread_;

    SettingsPtr open() const {
        if (!schemaInstalled()) return nullptr;
        return thread_.open(false);
    }
    SettingsPtr openWeb() const {
        if (!schemaInstalled()) return nullptr;
        return thread_.open(true);
    }
};

}  // namespace

std::shared_ptr<GnomeWebSettings> gioGnomeWebSettings() { return std::make_shared<GioGnomeWebSettings>(); }

}  // namespace tessiva::platform
