#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/services/about/ThirdPartyDependencies.h"

namespace tessiva::app::menu {

// The standard about panel: the product's logo, name and version and the outside
// components it is built with.
GtkAboutDialog* makeAboutDialog(const std::string& version,
                                const std::vector<services::ThirdPartyDependency>& components,
                                const std::filesystem::path& logo = {});

// Shows the process's one about panel (made on first use with this build's version and
// components) and brings it to the front.
void presentAboutDialog();

}  // namespace tessiva::app::menu
