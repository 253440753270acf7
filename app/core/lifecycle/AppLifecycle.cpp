/*
 * Ends the application, with or without a relaunch. A restart first spawns the watchdog, which is
 * told this process's id, and then takes the same path as a quit: a termination request posted to
 * the main executor. Neither call waits for the termination.
 */
#include "app/core/lifecycle/AppLifecycle.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "shared/logger/Logger.h"

extern char** environ;

namespace tessiva::app {

void WatchdogManagerImpl::startWatchdog() {
    const auto watchdog = bundle_.auxiliaryExecutable("watchdog");
    if (!watchdog) {
        LogError("Failed to obtain watchdog path");
        return;
    }
    const std::string bundlePath = bundle_.bundlePath().string();
    const std::string pid = std::to_string(::getpid());
    // posix_spawn wants non-const pointers, hence the casts. They point into locals that live
    // until the call returns. The watchdog sees its own path, then the bundle path, then the
    // process id.
    char* const args[] = {const_cast<char*>(watchdog->c_str()), const_cast<char*>(bundlePath.c_str()),
                          const_cast<char*>(pid.c_str()), nullptr};
    // The watchdog and the program it starts get none of our descriptors: an inherited
    // connection or lock would outlive this process in them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes descriptors from 3 upwards in the child and leaves standard input, output and error
    // open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, watchdog->c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns the error number itself, so rc is used here and not errno.
        LogError(std::string("Can't spawn watchdog: ") + std::strerror(rc));
        return;
    }
    // The watchdog normally outlives us; should it end first, it is reaped here.
    std::thread([child] {
        int status = 0;
        // A signal can interrupt the wait; only that case is retried.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    LogInfo("Watchdog was started.");
}

AppLifecycleServiceImpl::AppLifecycleServiceImpl(std::shared_ptr<WatchdogManager> watchdog,
                                                 std::shared_ptr<ApplicationTerminator> terminator,
                                                 runtime::Executor mainExecutor)
    : watchdog_(std::move(watchdog)), terminator_(std::move(terminator)), mainExecutor_(std::move(mainExecutor)) {}

void AppLifecycleServiceImpl::restart() {
    // Has to come before quit, while this process is still there to spawn it. It reports no
    // failure, so the quit follows either way.
    watchdog_->startWatchdog();
    quit();
}

void AppLifecycleServiceImpl::quit() {
    // The lambda holds its own shared pointer, so the terminator survives even if this service is
    // gone when the main executor runs it.
    asio::post(mainExecutor_, [terminator = terminator_] { terminator->terminateApplication(); });
}

}  // namespace tessiva::app
