#pragma once

#include <string>

namespace tessiva::testing {

// Moves the calling thread, and every thread and process it starts afterwards, into a network
// namespace of its own: loopback up, plus `address` (an IPv4 address outside every private,
// loopback and reserved range) on the loopback device. A server bound there is an address of
// the public internet to whatever runs inside, yet nothing can leave the namespace: it has no
// other device and no route out. The thread returns to its own namespace when the object goes.
// Needs CAP_SYS_ADMIN and CAP_NET_ADMIN; `error()` says why it could not be set up.
// Whether a test that needs a network of its own must fail rather than skip without one:
// under CI (CI=true), where it has to run.
bool networkNamespacesRequired();

// Skips the test, or under CI fails it, when `what` is not ready.
#define TESSIVA_REQUIRE_READY(what, description)                                                  \
    do {                                                                                         \
        if (!(what).ready()) {                                                                   \
            if (::tessiva::testing::networkNamespacesRequired()) FAIL() << (description) << ": " << (what).error(); \
            GTEST_SKIP() << (description) << ": " << (what).error();                             \
        }                                                                                        \
    } while (false)

class IsolatedNetwork {
public:
    explicit IsolatedNetwork(const std::string& address);
    ~IsolatedNetwork();
    IsolatedNetwork(const IsolatedNetwork&) = delete;
    IsolatedNetwork& operator=(const IsolatedNetwork&) = delete;

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Gives the namespace's loopback one more IPv4 address; why not, or empty.
    std::string addAddress(const std::string& address);

private:
    int home_ = -1;
    bool moved_ = false;
    int aliases_ = 0;
    std::string error_;
};

}  // namespace tessiva::testing
