#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/IsolatedNetwork.h"

namespace tessiva::testing {

// A name server of the test's own inside an IsolatedNetwork, made on the thread that
// entered it: it answers on every IPv4 name server /etc/resolv.conf names (127.0.0.1 when
// it names none), so this process and the programs it starts ask it. A name it is given
// answers its A queries with the addresses given, one query after the other, the last
// from then on: a name that leads to the internet when it is checked and to this computer
// when it is asked again. AAAA queries get no address; other names do not exist.
class RebindingResolver {
public:
    explicit RebindingResolver(IsolatedNetwork& network);
    ~RebindingResolver();
    RebindingResolver(const RebindingResolver&) = delete;
    RebindingResolver& operator=(const RebindingResolver&) = delete;

    // Whether it serves, and this system asks it (the nsswitch may ask elsewhere).
    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // IPv4 addresses; the name is matched without regard to case or a final dot. The
    // answers start again from the first.
    void answer(const std::string& name, std::vector<std::string> addresses);
    // The A queries for `name` since its answers were given.
    int asked(const std::string& name) const;

private:
    void serve();
    std::string reply(const std::string& query);

    std::vector<int> sockets_;
    int stop_[2] = {-1, -1};
    std::string error_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> answers_;
    std::map<std::string, int> asked_;
    std::thread thread_;
};

}  // namespace tessiva::testing
