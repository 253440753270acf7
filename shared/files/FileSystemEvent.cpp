#include "shared/files/FileSystemEvent.h"

#include <utility>

namespace tessiva {

std::string description(FileSystemEvent events) {
    if (contains(events, FileSystemEvent::all)) return "all";
    // The word for the revoke flag is spelt as the product always logged it.
    static constexpr std::pair<FileSystemEvent, const char*> kWords[] = {
        {FileSystemEvent::attrib, "attrib"}, {FileSystemEvent::del, "delete"},   {FileSystemEvent::extend, "extend"},
        {FileSystemEvent::funlock, "funlock"}, {FileSystemEvent::link, "link"}, {FileSystemEvent::rename, "rename"},
        {FileSystemEvent::revoke, "rewoke"},   {FileSystemEvent::write, "write"},
    };
    std::string out;
    for (const auto& [flag, word] : kWords) {
        if (!contains(events, flag)) continue;
        if (!out.empty()) out += '|';
        out += word;
    }
    return out;
}

}  // namespace tessiva
