// Writes into a preference domain from a process of its own:
//   tessiva_preferences_writer <folder> <domain> set <key> <int>
//   tessiva_preferences_writer <folder> <domain> count <prefix> <n>   (n keys <prefix>0..n-1)
#include <cstdlib>
#include <string>

#include "platform/preferences/UserDefaults.h"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    tessiva::platform::UserDefaults defaults(argv[2], argv[1]);
    const std::string command = argv[3];
    if (command == "set") return defaults.set(argv[4], int64_t(std::atoll(argv[5]))) ? 0 : 1;
    if (command == "count") {
        const int n = std::atoi(argv[5]);
        for (int i = 0; i < n; ++i) {
            if (!defaults.set(std::string(argv[4]) + std::to_string(i), int64_t(i))) return 1;
        }
        return 0;
    }
    return 2;
}
