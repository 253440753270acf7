/*
 * Provides the fixture for tests that run the whole client service over the fake framework. A test
 * scripts answers by method, then calls flm(), which builds the service on first use with
 * temporary folders, a manual clock and a recording delegate. Requests go through the fake's
 * single call handler to the scripts, and callbacks end up in the delegate for the test to
 * inspect. Scripts, limits and overrides that matter at start have to be set before that first
 * flm() call.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "flm/client/FLM.h"
#include "flm/client/tests/FakeSupport.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FilterRule and not move into the testing one.
inline void PrintTo(const FilterRule& rule, std::ostream* os) {
    *os << "{\"" << rule.ruleText << "\", " << (rule.isEnabled ? "enabled" : "disabled") << "}";
}

}  // namespace tessiva::flm

namespace tessiva::flm::testing {

namespace pb = filter_list_manager;

// Per-method answers of the fake framework; methods without a script answer success
// with an empty response, and the database path names "bkflm_standard.db".
class ScriptedFramework {
public:
    using Handler = std::function<fake::Answer(const std::string& request)>;

    ScriptedFramework() {
        fake::setConstants(FlmConstants{kUserRulesId, kCustomGroupId, -3, 1});
        // The handler captures this object, so the object has to live as long as anything can
        // still call the framework.
        fake::setCallHandler([this](int32_t method, const std::string& request) {
            Handler handler;
            {
                // The script is copied out under the lock and run after the lock is released. A
                // script may therefore call on() to change later answers, which would lock the
                // same mutex twice otherwise.
                std::lock_guard lock(mutex_);
                auto it = handlers_.find(method);
                if (it != handlers_.end()) handler = it->second;
            }
            if (handler) return handler(request);
            // Reached only without a script, so a test can still script this method itself.
            if (method == static_cast<int32_t>(MethodId::getDatabasePath)) {
                pb::GetDatabasePathResponse r;
                r.set_path("/data/flm/bkflm_standard.db");
                return ok(r);
            }
            return fake::Answer{};
        });
    }

    void on(MethodId method, Handler handler) {
        std::lock_guard lock(mutex_);
        // A second script for the same method replaces the first, also while the service is
        // running.
        handlers_[static_cast<int32_t>(method)] = std::move(handler);
    }
    void respond(MethodId method, const google::protobuf::MessageLite& response) {
        // The response is encoded right here, so the caller may change or destroy it afterwards
        // without altering the answer.
        const std::string bytes = encode(response);
        on(method, [bytes](const std::string&) { return okBytes(bytes); });
    }
    void fail(MethodId method, const std::string& text = "boom") {
        on(method, [text](const std::string&) { return errorFlag(errorRecord(text)); });
    }

    static std::vector<fake::Call> callsTo(MethodId method) {
        std::vector<fake::Call> out;
        for (auto& c : fake::calls()) {
            if (c.method == static_cast<int32_t>(method)) out.push_back(c);
        }
        return out;
    }
    // The methods called, in order, leaving out the database-path lookups of log lines.
    static std::vector<int32_t> methodsCalled() {
        std::vector<int32_t> out;
        for (auto& c : fake::calls()) {
            if (c.method != static_cast<int32_t>(MethodId::getDatabasePath)) out.push_back(c.method);
        }
        return out;
    }
    template <class Request>
    static Request lastRequest(MethodId method) {
        auto calls = callsTo(method);
        if (calls.empty()) {
            // This marks the test as failed but does not end it; the caller goes on with an empty
            // request.
            ADD_FAILURE() << "method " << static_cast<int>(method) << " was not called";
            return Request();
        }
        return decode<Request>(calls.back().request).value_or(Request());
    }

    static constexpr int32_t kUserRulesId = 10;
    static constexpr int32_t kCustomGroupId = 20;

private:
    std::mutex mutex_;
    std::map<int32_t, Handler> handlers_;
};

class RecordingDelegate : public FLMDelegate {
public:
    void onFatalError(FLMProtocol&) override { ++fatalErrors; }
    void willUpdateFilters() override { ++willUpdate; }
    void didUpdateFilters(const FiltersUpdateOutcome& outcome) override {
        // The mutex guards outcomes and pulls. A test that reads them while callbacks may still
        // arrive has to hold it too.
        std::lock_guard lock(mutex);
        outcomes.push_back(outcome);
    }
    void didPullMetadata(const std::exception_ptr& error) override {
        std::lock_guard lock(mutex);
        pulls.push_back(error);
    }
    std::optional<double> diffUpdatePeriodOverride() const override { return diffOverride; }
    std::optional<double> fullUpdatePeriodOverride() const override { return fullOverride; }
    std::optional<double> timerPeriodOverride() const override { return timerOverride; }

    std::atomic<int> fatalErrors{0};
    std::atomic<int> willUpdate{0};
    std::mutex mutex;
    std::vector<FiltersUpdateOutcome> outcomes;
    std::vector<std::exception_ptr> pulls;
    // Plain values outside the mutex: set them before the service can read them from another
    // thread.
    std::optional<double> diffOverride, fullOverride, timerOverride;
};

// A service over the fake framework, with a working folder, a shipped database
// folder and a manual clock.
class ServiceTest : public FakeFrameworkTest {
protected:
    void SetUp() override {
        FakeFrameworkTest::SetUp();
        framework = std::make_unique<ScriptedFramework>();
        shipped = dir / "shipped";
        std::filesystem::create_directories(shipped);
        writeFile(shipped / "bkflm_standard.db", "shipped database");
        // Only the path is set here. The folder is not created, so the first service starts
        // without a working folder while the shipped one exists.
        working = dir / "data" / "flm";
        delegate = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override {
        // The service goes first, while the scripts it may still call are alive; the base class is
        // torn down after it.
        service.reset();
        FakeFrameworkTest::TearDown();
    }

    // Built on first use, which lets a test set maxUserRules, scripts or files beforehand.
    // Changing maxUserRules later has no effect on this service.
    FLM& flm() {
        if (!service) service = makeService(FileOperations::real());
        return *service;
    }
    // The caller owns the result, unlike the service kept by flm(), and has to destroy it before
    // the fixture's framework goes away. Services made here share the folders, clock and delegate.
    std::unique_ptr<FLM> makeService(FileOperations files) {
        FLM::Config cfg;
        cfg.dbDirPath = working.string();
        cfg.defaultDbDirPath = shipped.string();
        cfg.metadataUrl = "https://filters.example/filters.json";
        cfg.i18nURL = "https://filters.example/i18n.json";
        cfg.locale = "de";
        cfg.filtersCompilationPolicyConstants = {"tessiva_ext"};
        cfg.appName = "Tessiva";
        cfg.version = "1.0";
        cfg.maxUserRules = maxUserRules;
        FLM::Environment env;
        env.loadFramework = [] { return fakeLibrary(); };
        env.clock = clock;
        env.files = std::move(files);
        // The fake framework's database files are text, not SQLite.
        env.databaseDamage = [](const std::filesystem::path&) { return std::optional<std::string>(); };
        return std::make_unique<FLM>(cfg, delegate, env);
    }

    void advanceAndDrain(double seconds) {
        // The clock moves before flm() is called, so a service first built by the next line would
        // start at the new time and see no time pass. Call flm() earlier when a period has to
        // elapse.
        clock->advance(std::chrono::duration_cast<runtime::Clock::Duration>(std::chrono::duration<double>(seconds)));
        flm().drainUpdateQueue();
    }

    static void writeFile(const std::filesystem::path& path, const std::string& content) {
        tessiva::testing::writeFile(path, content);
    }

    tessiva::testing::TempDir dir;
    std::filesystem::path shipped;
    std::filesystem::path working;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::unique_ptr<ScriptedFramework> framework;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<FLM> service;
    std::size_t maxUserRules = 0;
};

inline pb::StoredFilterMetadata stored(int32_t id, std::function<void(pb::StoredFilterMetadata&)> fill = {}) {
    pb::StoredFilterMetadata m;
    m.set_id(id);
    m.set_title("Filter " + std::to_string(id));
    // Runs last, so it can override the id and title set above as well as add fields.
    if (fill) fill(m);
    return m;
}

inline pb::GetStoredFiltersMetadataResponse storedList(std::vector<pb::StoredFilterMetadata> records) {
    pb::GetStoredFiltersMetadataResponse r;
    for (auto& m : records) *r.add_filter_lists() = std::move(m);
    return r;
}

}  // namespace tessiva::flm::testing
