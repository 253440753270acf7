#include "platform/contentblocker/gnomeweb/GnomeWebCacheWatch.h"

namespace tessiva::platform {
namespace {

std::filesystem::path nearestFolder(const std::filesystem::path& target) {
    for (auto folder = target; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) return folder;
    }
    return {};
}

}  // namespace

GnomeWebCacheWatch::GnomeWebCacheWatch(std::filesystem::path adblockFolder, std::function<void()> changed)
    : folder_(adblockFolder.lexically_normal()), changed_(std::move(changed)) {
    source_ = std::make_unique<InotifySource>([this](int, FileSystemEvent events) {
        // A file written to (a compile under way) changes nothing yet: its rename does.
        if (events == (FileSystemEvent::write | FileSystemEvent::extend)) return;
        // A folder made or removed meanwhile moves the watch.
        rearm();
        changed_();
    });
    rearm();
}

void GnomeWebCacheWatch::rearm() {
    std::lock_guard guard(mutex_);
    rearm(cache_, folder_);
    rearm(stores_, folder_ / "compiled");
}

void GnomeWebCacheWatch::rearm(Watched& watched, const std::filesystem::path& target) {
    const auto nearest = nearestFolder(target);
    if (nearest == watched.folder && watched.descriptor >= 0) return;
    // Both may watch the same folder: the kernel gives them one descriptor.
    if (watched.descriptor >= 0 && watched.descriptor != (&watched == &cache_ ? stores_ : cache_).descriptor)
        source_->removeWatch(watched.descriptor);
    watched = {};
    if (nearest.empty()) return;
    int error = 0;
    if (auto added = source_->addWatch(nearest.string(), error)) watched = {added->descriptor, nearest};
}

}  // namespace tessiva::platform
