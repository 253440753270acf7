// Stands in for the main program: writes its arguments, one per line, into the pipe
// named by TESSIVA_RECORDING_PIPE and ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* pipe = std::getenv("TESSIVA_RECORDING_PIPE");
    if (!pipe) return 2;
    std::string record;
    for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
    record += "end\n";
    const int fd = ::open(pipe, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 3;
    const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    ::close(fd);
    return written ? 0 : 4;
}
