#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessiva::testing {

// A SOCKS proxy on 127.0.0.1 that speaks SOCKS4, SOCKS4a and SOCKS5 (no login): it notes
// each destination as the client sent it (an address, or a name it then resolves itself),
// connects there and passes the bytes both ways.
class SocksProxy {
public:
    SocksProxy();
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    // "socks5://127.0.0.1:<port>" for the scheme "socks5", and so on.
    std::string url(const std::string& scheme) const;
    // "203.0.114.9:8080", "[::1]:80" or "lists.example:80", in the order asked.
    std::vector<std::string> destinations() const;

private:
    void acceptConnections();
    void serve(int client);

    int listener_ = -1;
    int stop_[2] = {-1, -1};  // written once to end every wait
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> destinations_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace tessiva::testing
