/*
 * Builds the crash report window from a GtkBuilder file and runs it as a modal question.
 * GtkWindowLoader::load registers the signal handlers by name, checks the widgets and hands them
 * to GtkCrashReportWindow, which connects the signals. A handler passes the user's choice to
 * finish, which stores it and quits the loop that runModal waits in; runModal then returns the
 * choice.
 */
#include "crashreporter/gtk/GtkCrashReportWindow.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <optional>

namespace tessiva::crashreporter {

namespace fs = std::filesystem;

namespace {

constexpr int kIconSize = 64;

// Takes over the builder reference made by load and adds its own reference to the window. The
// other widget pointers are borrowed and counted nowhere in this class. email_ may be null; the
// others may not.
class GtkCrashReportWindow : public CrashReportWindow {
public:
    GtkCrashReportWindow(GtkAppShell& shell, GtkBuilder* builder, GtkWindow* window, GtkLabel* mainText,
                         GtkEntry* email, GtkTextView* notes, GtkImage* icon)
        : shell_(shell), builder_(builder), window_(window), mainText_(mainText), email_(email), notes_(notes),
          icon_(icon) {
        g_object_ref(window_);
        // The handlers get `this` as their data and owner() casts it back, so the object must stay
        // at its address while the window lives.
        gtk_builder_connect_signals(builder_, this);
    }

    ~GtkCrashReportWindow() override {
        // GTK itself holds a top-level window until it is destroyed, so giving up the references
        // alone would leave it in place.
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
        g_object_unref(builder_);
    }

    void setMainText(const std::string& text) override { gtk_label_set_text(mainText_, text.c_str()); }

    void setEmailAddress(const std::string& email) override {
        // Kept for a window without an email field, where emailAddress returns this copy.
        emailAddress_ = email;
        if (email_) gtk_entry_set_text(email_, email.c_str());
    }

    std::string emailAddress() const override {
        return email_ ? std::string(gtk_entry_get_text(email_)) : emailAddress_;
    }

    std::string notes() const override {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(notes_);
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        // The text is a new allocation, hence the copy and g_free; TRUE includes characters that a
        // tag hides.
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
        std::string result(text);
        g_free(text);
        return result;
    }

    void setIcon(const std::string& mainAppPath) override {
        GdkPixbuf* pixbuf = bundleIcon(mainAppPath);
        if (!pixbuf) pixbuf = fileIcon(mainAppPath);
        // With neither picture, the image from the .ui file stays.
        if (!pixbuf) return;
        gtk_image_set_from_pixbuf(icon_, pixbuf);
        gtk_window_set_icon(window_, pixbuf);
        gtk_window_set_default_icon(pixbuf);
        // Both helpers return a reference that belongs to this method. The image and the windows
        // hold their own, so this one is dropped.
        g_object_unref(pixbuf);
    }

    void setTitle(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }

    ModalResponse runModal() override {
        // The watched program ended during the activation spins: nothing to ask.
        if (shell_.isTerminating()) return ModalResponse::other;
        // finish accepts a choice only while response_ is empty and loop_ is set, so both are
        // prepared before the window appears.
        response_.reset();
        loop_ = g_main_loop_new(nullptr, FALSE);
        gtk_window_set_modal(window_, TRUE);
        gtk_window_present(window_);
        shell_.runNested(loop_);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        gtk_widget_hide(GTK_WIDGET(window_));
        // Still empty when the shell's terminate, and not finish, ended the loop.
        return response_.value_or(ModalResponse::other);
    }

    void finish(ModalResponse response) {
        // The first choice wins: a second click, or a signal outside a run, changes nothing.
        if (response_ || !loop_) return;
        response_ = response;
        gtk_widget_hide(GTK_WIDGET(window_));
        g_main_loop_quit(loop_);
    }

private:
    // The product's picture at the bundle root, where the build puts it.
    static GdkPixbuf* bundleIcon(const std::string& mainAppPath) {
        const fs::path path = fs::path(mainAppPath) / ".DirIcon";
        struct stat st {};
        // stat follows links, so .DirIcon may be a link to a picture. Anything but a regular file
        // gives null, and setIcon goes on to fileIcon.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        // TRUE keeps the proportions: a 128x32 picture becomes 64x16.
        return gdk_pixbuf_new_from_file_at_scale(path.c_str(), kIconSize, kIconSize, TRUE, nullptr);
    }

    // What the desktop shows for that path: a folder, a file type, or a missing file.
    static GdkPixbuf* fileIcon(const std::string& mainAppPath) {
        GFile* file = g_file_new_for_path(mainAppPath.c_str());
        GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr,
                                            nullptr);
        // The file info only lends its icon, while g_themed_icon_new returns a new reference. The
        // extra g_object_ref evens this out, so the one unref below fits both cases.
        GIcon* icon = info ? g_file_info_get_icon(info) : nullptr;
        if (!icon) icon = g_themed_icon_new("application-x-executable");
        else g_object_ref(icon);
        GdkPixbuf* pixbuf = nullptr;
        if (GtkIconInfo* found = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, kIconSize,
                                                                GTK_ICON_LOOKUP_FORCE_SIZE)) {
            pixbuf = gtk_icon_info_load_icon(found, nullptr);
            g_object_unref(found);
        }
        g_object_unref(icon);
        if (info) g_object_unref(info);
        g_object_unref(file);
        return pixbuf;
    }

    GtkAppShell& shell_;
    GtkBuilder* builder_;
    GtkWindow* window_;
    GtkLabel* mainText_;
    GtkEntry* email_;
    GtkTextView* notes_;
    GtkImage* icon_;
    std::string emailAddress_;
    // Null except while runModal is running.
    GMainLoop* loop_ = nullptr;
    std::optional<ModalResponse> response_;
};

GtkCrashReportWindow* owner(gpointer data) { return static_cast<GtkCrashReportWindow*>(data); }

void sendReport(GtkWidget*, gpointer self) { owner(self)->finish(ModalResponse::send); }
void ignoreReport(GtkWidget*, gpointer self) { owner(self)->finish(ModalResponse::ignore); }
void resetSettings(GtkWidget*, gpointer self) { owner(self)->finish(ModalResponse::reset); }

// Alt+S, Alt+I and Alt+R click their button at once: a button activated from the
// keyboard otherwise shows itself pressed for a quarter of a second first.
gboolean clickAtOnce(GtkWidget* button, gboolean groupCycling, gpointer) {
    // Group cycling means that several widgets share the mnemonic; FALSE then leaves the key to
    // GTK's own handling.
    if (groupCycling || !gtk_widget_is_sensitive(button)) return FALSE;
    gtk_button_clicked(GTK_BUTTON(button));
    return TRUE;
}

// The window manager's close, and Escape: the run ends like an ignore.
gboolean closeWindow(GtkWidget*, GdkEvent*, gpointer self) {
    owner(self)->finish(ModalResponse::other);
    // TRUE stops GTK's default answer to a close request, which would destroy a window that this
    // class still uses.
    return TRUE;
}

gboolean keyPressed(GtkWidget*, GdkEventKey* event, gpointer self) {
    // FALSE passes other keys on, so typing still reaches the text fields.
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    owner(self)->finish(ModalResponse::other);
    return TRUE;
}

// Gives null for a missing name and also for an object of another type, so load can report an
// unsuitable .ui file. T must be the C type that belongs to `type`.
template <class T>
T* object(GtkBuilder* builder, const char* name, GType type) {
    GObject* found = gtk_builder_get_object(builder, name);
    return found && G_TYPE_CHECK_INSTANCE_TYPE(found, type) ? reinterpret_cast<T*>(found) : nullptr;
}

}  // namespace

std::unique_ptr<CrashReportWindow> GtkWindowLoader::load() {
    if (!haveDisplay_) {
        log_.error("No display: the crash report window cannot be shown");
        return nullptr;
    }
    GtkBuilder* builder = gtk_builder_new();
    // The handlers have internal linkage, so GtkBuilder could not find them as exported symbols.
    // The names must match those in the .ui file and be registered before the signals are
    // connected.
    gtk_builder_add_callback_symbol(builder, "sendReport", G_CALLBACK(sendReport));
    gtk_builder_add_callback_symbol(builder, "ignoreReport", G_CALLBACK(ignoreReport));
    gtk_builder_add_callback_symbol(builder, "resetSettings", G_CALLBACK(resetSettings));
    gtk_builder_add_callback_symbol(builder, "clickAtOnce", G_CALLBACK(clickAtOnce));
    gtk_builder_add_callback_symbol(builder, "closeWindow", G_CALLBACK(closeWindow));
    gtk_builder_add_callback_symbol(builder, "keyPressed", G_CALLBACK(keyPressed));
    const fs::path path = folder_ / kResourceName;
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error)) {
        log_.error("Cannot load the crash report window from " + path.string() + ": " + error->message);
        g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    auto* window = object<GtkWindow>(builder, "window", GTK_TYPE_WINDOW);
    auto* mainText = object<GtkLabel>(builder, "titleTextField", GTK_TYPE_LABEL);
    auto* email = object<GtkEntry>(builder, "emailTextField", GTK_TYPE_ENTRY);
    auto* notes = object<GtkTextView>(builder, "notesTextView", GTK_TYPE_TEXT_VIEW);
    auto* icon = object<GtkImage>(builder, "iconView", GTK_TYPE_IMAGE);
    // The email field is optional and may be null here; the other four are required.
    if (!window || !mainText || !notes || !icon) {
        log_.error("The crash report window resource " + path.string() + " holds no complete window");
        if (window) gtk_widget_destroy(GTK_WIDGET(window));
        g_object_unref(builder);
        return nullptr;
    }
    return std::make_unique<GtkCrashReportWindow>(shell_, builder, window, mainText, email, notes, icon);
}

fs::path reporterResourceFolder() {
    std::error_code ec;
    // A program at /opt/x/bin/reporter gives /opt/x/share/tessiva/crashreporter. If the link
    // cannot be read, exe is empty and the result is a relative path.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().parent_path() / "share" / "tessiva" / "crashreporter";
}

}  // namespace tessiva::crashreporter
