#include <gtest/gtest.h>

#include "app/settingsexchange/model/ListAddressCheck.h"

namespace tessiva::app {
namespace {

// Every spelling that reaches a local file or another scheme than http(s), and every
// address of this computer or its network, is refused with the reason's kind; only a
// public http(s) address, in any case, passes as it is written. None of these needs a
// name resolved.
TEST(ListAddressCheck, OnlyAPublicWebAddressPassesWhenNoLocalListIsPicked) {
    const struct {
        std::string address;
        const char* refused;  // nothing: it passes
    } cases[] = {
        {"file:///etc/passwd", "may not be read"},
        {"FILE:///etc/passwd", "may not be read"},
        {"File://LOCALHOST/etc/passwd", "may not be read"},
        {"file://localhost/etc/passwd", "may not be read"},
        {"file:/etc/passwd", "may not be read"},
        {"file:///etc/%70asswd", "may not be read"},
        {"file://otherhost/etc/passwd", "may not be read"},
        {"/etc/passwd", "may not be read"},
        {"etc/passwd", "may not be read"},
        {"../../../../etc/passwd", "may not be read"},
        {"~/list.txt", "may not be read"},
        {"", "may not be read"},
        {"ftp://ftp.example.org/list.txt", "may not be fetched"},
        {"FTP://ftp.example.org/list.txt", "may not be fetched"},
        {"data:text/plain,||data.example^", "may not be fetched"},
        {"gopher://127.0.0.1:70/x", "may not be fetched"},
        {"dict://127.0.0.1:11211/stats", "may not be fetched"},
        {"javascript:alert(1)", "may not be fetched"},
        {"http://127.0.0.1:8080/list.txt", "127.0.0.1"},
        {"HTTP://LOCALHOST/list.txt", "LOCALHOST is this computer"},
        {"http://[::1]/list.txt", "may not be fetched"},
        {"http://[::ffff:127.0.0.1]/list.txt", "may not be fetched"},
        {"https://10.0.0.2/list.txt", "may not be fetched"},
        {"http://192.168.1.1/list.txt", "may not be fetched"},
        {"http://169.254.169.254/latest/meta-data", "may not be fetched"},
        {"http://0x7f000001/list.txt", "may not be fetched"},
        {"http://", "it names no host"},
        {"https://93.184.216.34/list.txt", nullptr},
        {"HTTPS://93.184.216.34/list.txt", nullptr},
        {"http://[2606:2800:220:1:248:1893:25c8:1946]/list.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto checked = checkListAddress(c.address, nullptr);
        if (!c.refused) {
            EXPECT_EQ(checked.readFrom, c.address);
            continue;
        }
        EXPECT_EQ(checked.readFrom, std::nullopt);
        EXPECT_NE(checked.refusal.find(c.refused), std::string::npos) << checked.refusal;
        EXPECT_NE(checked.refusal.find(c.address), std::string::npos) << "the address is named";
    }
}

// A local list passes only as the file URL the user's pick gives; an answer that is no
// local file URL counts as no pick, and a web address is never asked about.
TEST(ListAddressCheck, ALocalListPassesOnlyAsTheFileTheUserPicked) {
    std::vector<std::string> asked;
    const CustomListSource picked = [&asked](const std::string& address) -> std::optional<std::string> {
        asked.push_back(address);
        if (address == "/home/me/list.txt" || address == "FILE:///home/me/list.txt") return "file:///home/me/list.txt";
        if (address == "/home/me/other.txt") return "http://127.0.0.1/other.txt";
        return std::nullopt;
    };
    EXPECT_EQ(checkListAddress("/home/me/list.txt", picked).readFrom, "file:///home/me/list.txt");
    EXPECT_EQ(checkListAddress("FILE:///home/me/list.txt", picked).readFrom, "file:///home/me/list.txt");
    EXPECT_EQ(checkListAddress("/home/me/other.txt", picked).readFrom, std::nullopt);
    EXPECT_EQ(checkListAddress("/etc/passwd", picked).readFrom, std::nullopt);
    EXPECT_EQ(checkListAddress("ftp://ftp.example.org/list.txt", picked).readFrom, std::nullopt);
    EXPECT_EQ(checkListAddress("https://93.184.216.34/list.txt", picked).readFrom, "https://93.184.216.34/list.txt");
    EXPECT_EQ(asked, (std::vector<std::string>{"/home/me/list.txt", "FILE:///home/me/list.txt", "/home/me/other.txt",
                                               "/etc/passwd"}));
}

TEST(UriScheme, ReadsTheSchemeAsRfc3986WritesIt) {
    EXPECT_EQ(uriScheme("HTTPS://x"), "https");
    EXPECT_EQ(uriScheme("svn+ssh://x"), "svn+ssh");
    EXPECT_EQ(uriScheme("data:,x"), "data");
    for (const char* none : {"", ":x", "1http://x", "/etc/passwd", "C", "a b:c", "http:", "ht%74p://x"})
        EXPECT_EQ(uriScheme(none), std::nullopt) << none;
}

}  // namespace
}  // namespace tessiva::app
