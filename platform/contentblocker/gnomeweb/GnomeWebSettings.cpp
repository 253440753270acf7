#include "platform/contentblocker/gnomeweb/GnomeWebSettings.h"

#include <gio/gio.h>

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

    // GSettings tells from the main context of the thread that calls this, the program's
    // main loop.
    void watch(std::function<void()> changed) override {
        watched_.reset();
        watchedWeb_.reset();
        changed_.reset();
        if (!changed) return;
        changed_ = std::make_unique<std::function<void()>>(std::move(changed));
        watched_ = open();
        watchedWeb_ = openWeb();
        if (!watched_ || !watchedWeb_) return;
        const auto tell = G_CALLBACK(+[](GSettings*, const gchar*, gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
        });
        g_signal_connect(watched_.get(), (std::string("changed::") + kContentFiltersKey).c_str(), tell, changed_.get());
        g_signal_connect(watchedWeb_.get(), (std::string("changed::") + kAdblockKey).c_str(), tell, changed_.get());
        // GSettings tells only of keys read since.
        g_strfreev(g_settings_get_strv(watched_.get(), kContentFiltersKey));
        (void)g_settings_get_boolean(watchedWeb_.get(), kAdblockKey);
    }

private:
    std::unique_ptr<std::function<void()>> changed_;
    SettingsPtr watched_;     // after changed_: goes first
    SettingsPtr watchedWeb_;  // likewise

    static SettingsPtr open() {
        if (!schemaInstalled()) return nullptr;
        return SettingsPtr(g_settings_new(kSchema));
    }
    static SettingsPtr openWeb() {
        auto settings = open();
        if (!settings) return nullptr;
        return SettingsPtr(g_settings_get_child(settings.get(), kWebChild));
    }
};

}  // namespace

std::shared_ptr<GnomeWebSettings> gioGnomeWebSettings() { return std::make_shared<GioGnomeWebSettings>(); }

}  // namespace tessiva::platform
