// Stays alive until its standard input is closed, so a test can check it while it runs.
#include <unistd.h>

int main() {
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
