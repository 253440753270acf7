/*
 * Assembles a service whose files live in a temporary directory, and gives tests the handles to
 * steer and observe it. A test prepares the intent, level, protection and stored configuration,
 * drives the service with run, failureOf or background, then reads the manager's journal, the
 * event counts, the log and the counters. The harness and the service share one item store, so
 * values written by either are seen by the other, and simulated write failures hit both.
 * Destruction waits for the service's background work, because that work can still use the
 * harness's notification centre.
 */
#pragma once

// The live URL-filter service over the scriptable manager, the product's real keychain
// item stores and a real group-suite file, on a manual clock.

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/core/events/EventBus.h"
#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/storage/keychain/Keychain.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/urlfilter/levels/PIRAuthenticationToken.h"
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "platform/urlfiltermanager/ScriptedURLFilterManager.h"
#include "shared/keychain/KeychainLocations.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/SignallingClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::test_support {

using platform::ScriptedURLFilterManager;
using platform::URLFilterConfiguration;
using platform::URLFilterManagerCall;
using platform::URLFilterManagerError;
using platform::URLFilterManagerErrorCode;

using testing::SignallingClock;

// Whether a change failed because a later change took its place.
inline bool isSuperseded(const std::exception_ptr& failure) {
    return isServiceError(failure, URLFilterServiceError::Kind::superseded);
}

// Counts the posts of each event on a private notification centre.
class EventRecorder {
public:
    // The observers capture this, so the recorder has to stay at one address while it is
    // registered.
    explicit EventRecorder(NotificationCenter& center) {
        for (auto event : {AppEvent::urlFilterConfigurationChanged, AppEvent::urlFilterStatusChanged}) {
            registrations_.emplace_back(center, center.addObserver(std::string(rawValue(event)), [this, event](const Notification&) {
                {
                    std::lock_guard guard(mutex_);
                    ++counts_[event];
                }
                changed_.notify_all();
            }));
        }
    }
    // Uses find because operator[] would insert and cannot be called on a const map; an event that
    // was not posted counts as 0.
    int count(AppEvent event) const {
        std::lock_guard guard(mutex_);
        auto it = counts_.find(event);
        return it == counts_.end() ? 0 : it->second;
    }
    // Counts from the recorder's construction, not from this call: waitFor(event, 2) returns at
    // once if two posts have already arrived. There is no timeout, so a post that does not come
    // blocks the test.
    void waitFor(AppEvent event, int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return counts_[event] >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<AppEvent, int> counts_;
    // Declared last and so destroyed first, while the mutex, condition variable and map used by
    // the callbacks still exist.
    std::vector<ObserverRegistration> registrations_;
};

// A keychain store whose writes of one key fail, to show what the service does then.
class FailingWritesStore final : public KeychainItemStore {
public:
    explicit FailingWritesStore(std::shared_ptr<KeychainItemStore> inner) : inner_(std::move(inner)) {}
    KeychainStatus save(const std::string& key, const KeychainBytes& value, const OptionalKeychainText& service,
                        const OptionalKeychainText& accessGroup) override {
        // The inner store is not reached, so the item keeps its earlier value. Both the flag and
        // the key must match; writes of other keys, loads and deletions go through.
        if (failing && key == failingKey) return -34018;
        return inner_->save(key, value, service, accessGroup);
    }
    std::optional<KeychainBytes> load(const std::string& key, const OptionalKeychainText& service,
                                      const OptionalKeychainText& accessGroup) override {
        return inner_->load(key, service, accessGroup);
    }
    KeychainStatus deleteItem(const std::string& key, const OptionalKeychainText& service,
                              const OptionalKeychainText& accessGroup) override {
        return inner_->deleteItem(key, service, accessGroup);
    }
    bool failing = false;
    // Defaults to the intent item; a test about another item sets its key here before turning
    // failing on.
    std::string failingKey = fullKey(KeychainItemKey::urlFilterEnabled);

private:
    std::shared_ptr<KeychainItemStore> inner_;
};

inline const URLFilterServers kTestServers{"https://pir.test", "https://issuer.test", "https://filters.test"};
inline constexpr const char* kProvider = "com.brakvel.safari.Brakvel.Sievelet";

// Members are destroyed in reverse order, so the directory, declared first, outlasts the stores
// and settings that keep files in it.
struct ServiceHarness {
    testing::TempDir dir;
    testing::ScopedLogCapture capture{LogLevel::debug};
    std::shared_ptr<SignallingClock> clock = std::make_shared<SignallingClock>();
    NotificationCenter center;
    EventRecorder events{center};
    std::shared_ptr<FailingWritesStore> store;
    std::shared_ptr<platform::UserDefaults> suite;
    std::shared_ptr<SharedSettingsStorageImpl> settings;
    std::shared_ptr<ScriptedURLFilterManager> manager = std::make_shared<ScriptedURLFilterManager>();
    URLFilterLevelTable levels = defaultURLFilterConfigurations(kTestServers);
    std::shared_ptr<URLFilterServiceLiveImpl> service;

    // Over the scriptable manager, or over `live` when given.
    explicit ServiceHarness(std::shared_ptr<platform::URLFilterManager> live = nullptr) {
        // Points the keychain at this harness's own directory before a store is made, which keeps
        // its items apart from those of other tests.
        setKeychainLocations({dir.path() / "main/keychain", dir.path() / "group", "com.brakvel.safari.Brakvel"});
        store = std::make_shared<FailingWritesStore>(std::make_shared<KeyChainItemStore>());
        suite = std::make_shared<platform::UserDefaults>("ZX9R4KDLQW.com.brakvel.safari.Brakvel", dir.path() / "group");
        settings = std::make_shared<SharedSettingsStorageImpl>(suite);
        URLFilterServiceDependencies deps;
        deps.eventBus = std::make_shared<EventBusImpl>(center);
        deps.sharedKeychainStorage = std::make_shared<SharedKeychainStorageImpl>(store);
        deps.keychain = std::make_shared<Keychain>(store);
        deps.sharedSettingsStorage = settings;
        // When live is given, the scripted manager still exists but the service does not use it,
        // so its journal says nothing about the service.
        deps.manager = live ? live : manager;
        deps.credentialProvider = std::make_shared<KeychainURLFilterCredentialProvider>(store);
        // Returns a reference to the member, so a test that edits levels changes the table the
        // service gets. This is also why the harness must outlive the service.
        deps.levelConfigurations = [this]() -> const URLFilterLevelTable& { return levels; };
        deps.clock = clock;
        service = URLFilterServiceLiveImpl::make(std::move(deps));
    }

    // The service's own work (an automatic transition that a test's last call set off)
    // can still be running and post to `center`: the harness ends once it has let go.
    ~ServiceHarness() {
        // The weak pointer shows when the last owner has let go without keeping the service alive
        // itself.
        std::weak_ptr<URLFilterServiceLiveImpl> running = service;
        service.reset();
        testing::eventually([&] { return running.expired(); });
    }
    // A copy would share a service whose level lookup still points at the original harness.
    ServiceHarness(const ServiceHarness&) = delete;
    ServiceHarness& operator=(const ServiceHarness&) = delete;

    // Blocks the calling thread while the task runs on the pool, and lets the task's exception
    // through, which failureOf depends on.
    template <class T>
    T run(runtime::Task<T> task) {
        return runtime::blockOn(runtime::poolExecutor(), std::move(task));
    }

    // The call's error, or null when it succeeded.
    std::exception_ptr failureOf(runtime::Task<void> task) {
        try {
            run(std::move(task));
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    // Starts a call in the background; its outcome lands in `failure` once `handle` is finished.
    struct Background {
        runtime::TaskHandle handle;
        // Shared with the completion callback, which can therefore write the outcome even after
        // the Background has been copied, moved or dropped.
        std::shared_ptr<std::exception_ptr> failure = std::make_shared<std::exception_ptr>();
        // The handle is waited for first; reading the outcome earlier would race with the callback
        // that writes it.
        std::exception_ptr wait() {
            handle.wait();
            return *failure;
        }
    };
    Background background(runtime::Task<void> task) {
        Background call;
        call.handle = runtime::spawn(runtime::poolExecutor(), std::move(task),
                                     [f = call.failure](std::exception_ptr e) { *f = e; });
        return call;
    }

    // Shared keychain and settings as other programs see them.
    std::optional<std::string> intentItem() const {
        // Reads the item store directly, so a test sees what was really written and not what the
        // service believes.
        return keychainText(store->load(fullKey(KeychainItemKey::urlFilterEnabled), kSharedKeychainService,
                                        kSharedKeychainAccessGroup));
    }
    // Writes the same text as the service's storeIntent. It passes through the failing store,
    // whose status is ignored here, so set the intent before turning failures on for that key.
    void setIntent(bool on) {
        const std::string text = on ? "true" : "false";
        store->save(fullKey(KeychainItemKey::urlFilterEnabled), KeychainBytes(text.begin(), text.end()),
                    kSharedKeychainService, kSharedKeychainAccessGroup);
    }
    void setLevel(int64_t number) {
        // The level is kept as decimal text: 1 is written as "1", which the level tests treat as
        // safe, and 2 as family.
        const std::string text = std::to_string(number);
        store->save(fullKey(KeychainItemKey::urlFilterProtectionLevelOption), KeychainBytes(text.begin(), text.end()),
                    kSharedKeychainService, kSharedKeychainAccessGroup);
    }
    void setCredential(const std::string& credential) {
        // Saved with neither service nor access group, unlike the shared intent and level items.
        store->save(kURLFilterCredentialKey, KeychainBytes(credential.begin(), credential.end()), std::nullopt,
                    std::nullopt);
    }
    std::optional<std::string> levelItem() const {
        return keychainText(store->load(fullKey(KeychainItemKey::urlFilterProtectionLevelOption),
                                        kSharedKeychainService, kSharedKeychainAccessGroup));
    }
    void setProtection(bool on) { settings->setProtectionEnabled(on); }

    // A configuration as the service creates it for the essential level.
    static URLFilterConfiguration installed(bool enabled, const std::string& credential = "") {
        URLFilterConfiguration c;
        c.enabled = enabled;
        c.pirServerURL = "https://pir.test";
        c.pirPrivacyPassIssuerURL = "https://issuer.test";
        c.pirAuthenticationToken = makePIRAuthenticationToken(URLFilterProtectionLevel::essential, credential);
        c.controlProviderBundleIdentifier = kProvider;
        c.prefilterFetchIntervalSeconds = 2700;
        c.shouldFailClosed = false;
        c.localizedDescription = "Tessiva";
        return c;
    }

    bool logged(std::string_view fragment) const { return capture.contains(fragment); }
    // Counts log entries, not occurrences: an entry that holds the fragment twice adds 1.
    int linesContaining(std::string_view fragment) const {
        int n = 0;
        for (const auto& text : capture.texts()) n += text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    URLFilterServiceLiveImpl::Counters counters() { return run(service->counters()); }
};

}  // namespace tessiva::app::test_support
