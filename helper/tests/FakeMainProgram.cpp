// Plays the main program for the helper's tests: writes what it was started with into
// "fake-main-<pid>.txt" in the data root and ends.
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/pipeline/health/LoginItemManager.h"
#include "platform/paths/DataPaths.h"
#include "shared/files/PrivateFiles.h"
#include "xpc/XPCGate.h"

int main(int argc, char** argv) {
    using namespace tessiva;
    std::string report = "args=";
    for (int i = 1; i < argc; ++i) report += std::string(i > 1 ? " " : "") + argv[i];
    report += std::string("\nsession=") + (::getsid(0) == ::getpid() ? "own" : "inherited");
    const bool gate = xpc::XPCGate::pingGate(app::kLoginHelperIdentifier, std::chrono::seconds(3));
    report += std::string("\ngate=") + (gate ? "yes" : "no") + "\n";
    const auto file = platform::dataRoot() / ("fake-main-" + std::to_string(::getpid()) + ".txt");
    return files::writeFileAtomically(file, report) ? 1 : 0;
}
