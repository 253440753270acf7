/*
 * Presents file panels, either through GTK's native chooser or from a queue of scripted answers.
 * Both take the request through planFilePanel with the real desktop environment, so a scripted
 * panel records the same plan that the GTK one would show.
 */
#include <gtk/gtk.h>

#include <cctype>

#include "platform/filepanel/FilePanel.h"

namespace tessiva::platform {

namespace {

// What the panel's type menu says, e.g. "Plain text document (*.txt)"; without a name
// GTK shows "Untitled filter".
std::string filterName(const std::vector<std::string>& extensions) {
    // For "txt" and "json" this builds something like "Plain text document, JSON document (*.txt,
    // *.json)"; the descriptions come from the desktop.
    std::string kinds, patterns;
    for (const auto& extension : extensions) {
        gchar* type = g_content_type_guess(("file." + extension).c_str(), nullptr, 0, nullptr);
        gchar* description = type ? g_content_type_get_description(type) : nullptr;
        std::string kind = description ? description : extension;
        g_free(description);
        g_free(type);
        // The cast matters because toupper is undefined for negative values, which bytes of UTF-8
        // text can be.
        if (!kind.empty()) kind[0] = char(std::toupper(static_cast<unsigned char>(kind[0])));
        kinds += (kinds.empty() ? "" : ", ") + kind;
        patterns += (patterns.empty() ? "*." : ", *.") + extension;
    }
    return kinds + " (" + patterns + ")";
}

}  // namespace

std::optional<std::string> GtkFilePanel::present(const FilePanelRequest& request) {
    const FilePanelPlan plan = planFilePanel(request, FilePanelEnvironment::desktop());
    GtkFileChooserNative* panel = gtk_file_chooser_native_new(
        plan.title.c_str(), nullptr, plan.isSave ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (plan.isSave) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // With no known extension left there is no filter, so the panel doesn't restrict the files by
    // type.
    if (!plan.extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        for (const auto& extension : plan.extensions) {
            const std::string pattern = "*." + extension;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_filter_set_name(filter, filterName(plan.extensions).c_str());
        // The chooser takes over the filter's floating reference, so it isn't released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (plan.directory) gtk_file_chooser_set_current_folder(chooser, plan.directory->c_str());
    if (plan.isSave && !plan.fileName.empty()) gtk_file_chooser_set_current_name(chooser, plan.fileName.c_str());

    std::optional<std::string> chosen;
    // Blocks in a nested main loop until the panel closes, so other GTK callbacks can run
    // meanwhile.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(panel)) == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path; the caller then gets nothing, as
        // with a cancel.
        if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
            chosen = path;
            g_free(path);
        }
    }
    g_object_unref(panel);
    return chosen;
}

void ScriptedFilePanel::enqueue(std::optional<std::string> answer) {
    std::lock_guard guard(mutex_);
    answers_.push_back(std::move(answer));
}

std::optional<std::string> ScriptedFilePanel::present(const FilePanelRequest& request) {
    FilePanelEnvironment environment = FilePanelEnvironment::desktop();
    std::lock_guard guard(mutex_);
    // Recorded before the queue is checked, so a panel that ends as cancelled still appears in
    // shown().
    shown_.push_back(planFilePanel(request, environment));
    if (answers_.empty()) return std::nullopt;  // nothing scripted: the user cancelled
    // Two levels of optional: a queued empty answer scripts a cancel and is used up like any
    // other.
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::vector<FilePanelPlan> ScriptedFilePanel::shown() const {
    std::lock_guard guard(mutex_);
    // Returns a copy made under the lock, so later panels don't alter it.
    return shown_;
}

}  // namespace tessiva::platform
