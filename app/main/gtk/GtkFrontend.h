#pragma once

#include <filesystem>
#include <memory>

#include "app/main/Frontend.h"

namespace tessiva::app {

// The GTK front end, or null when no display opens (`gtk_init_check` fails).
std::unique_ptr<Frontend> makeGtkFrontend(const std::filesystem::path& bundle);

}  // namespace tessiva::app
