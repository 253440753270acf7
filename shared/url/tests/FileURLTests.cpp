#include <gtest/gtest.h>

#include "shared/url/FileURL.h"

namespace tessiva {
namespace {

// A local list is judged by the path it really names: escapes decoded, nothing else
// taken for a local file.
TEST(FileURL, GivesTheDecodedLocalPathOrNothing) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/u/my%20list.txt", "/home/u/my list.txt"},
        {"FILE:///home/u/%2e%2e/x.txt", "/home/u/../x.txt"},
        {"file://localhost/home/u/l.txt", "/home/u/l.txt"},
        {"file://other.example/home/u/l.txt", std::nullopt},
        {"file:///home/u/a%00b.txt", std::nullopt},
        {"https://lists.example/l.txt", std::nullopt},
        {"/home/u/l.txt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(url::localPathOfFileURL(c.url), c.path) << c.url;
}

}  // namespace
}  // namespace tessiva
