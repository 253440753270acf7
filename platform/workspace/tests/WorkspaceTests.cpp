/*
 * Runs isBrowserLink over accepted and refused addresses, then checks that openLink applies the
 * same rule.
 */
#include <gtest/gtest.h>

#include "platform/workspace/Workspace.h"

namespace tessiva::platform {
namespace {

TEST(WorkspaceTest, OnlyHttpAndHttpsLinksWithAHostGoToTheBrowser) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const auto& c : {Case{"https://example.org/report?x=1", true}, Case{"HTTP://example.org", true},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"https:///nohost", false}, Case{"ftp://example.org", false}, Case{"", false},
                          Case{"example.org", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isBrowserLink(c.url), c.allowed);
    }
    GioWorkspace workspace;
    // The refusal comes before anything is launched, so this needs no desktop session.
    EXPECT_FALSE(workspace.openLink("file:///etc/passwd"));
}

}  // namespace
}  // namespace tessiva::platform
