/*
 * Writes the log lines that bracket a call to the filter-list manager. Constructing a trace logs
 * the start line, and succeeded or failed logs the end line with the same id and the elapsed time,
 * so lines of overlapping calls can be paired. The debug flag given at construction sets the level
 * of both lines.
 */
#include "app/pipeline/supervisor/FLMCallTrace.h"

#include "app/core/timing/Elapsed.h"
#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "flm/client/DirectoryOperations.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

void flmLog(const std::string& message, bool debug) {
    Logger::shared().log(debug ? LogLevel::debug : LogLevel::info, [&] { return message; }, "FiltersSupervisor",
                         "flmLog(_:debug:)");
}

// The first eight characters of a UUID are its first group, so the id holds no hyphen.
std::string flmCallId() { return flm::newUuidString().substr(0, 8); }

std::string flmErrorDescription(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to get at the type behind the pointer, which must not be null. The
        // supervisor's own exception is caught first because it also derives from std::exception.
        std::rethrow_exception(error);
    } catch (const FiltersSupervisorException& e) {
        return std::string(rawValue(e.error()));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

FLMCallTrace::FLMCallTrace(std::string operation, bool debug)
    : operation_(std::move(operation)), debug_(debug), id_(flmCallId()), start_(std::chrono::steady_clock::now()) {
    flmLog("[FLM] " + operation_ + " start (id: " + id_ + ")", debug_);
}

void FLMCallTrace::succeeded() const {
    flmLog("[FLM] " + operation_ + " end (id: " + id_ + "), " + elapsedDescription(start_), debug_);
}

void FLMCallTrace::failed(const std::exception_ptr& error) const {
    flmLog("[FLM] " + operation_ + " end (error: " + flmErrorDescription(error) + ", id: " + id_ + "), " +
               elapsedDescription(start_),
           debug_);
}

}  // namespace tessiva::app
