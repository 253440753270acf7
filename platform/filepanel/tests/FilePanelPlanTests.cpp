/*
 * Checks the planning rules against a fake desktop with fixed folders and types, then the scripted
 * panel's queue. The scripted panel uses the real desktop environment, so its test looks at
 * answers and the save flag, not at extensions.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/filepanel/FilePanel.h"

namespace tessiva::platform {
namespace {

FilePanelEnvironment fakeDesktop() {
    FilePanelEnvironment environment;
    environment.isKnownExtension = [](const std::string& e) { return e == "txt" || e == "json" || e == "zip"; };
    environment.documentsDirectory = [] { return std::optional<std::string>("/home/u/Documents"); };
    environment.isDirectory = [](const std::string& p) {
        // The backups folder is listed in both spellings because the planner passes a trailing
        // slash through unchanged. The root is listed so that its case proves the planner itself
        // turns it down, not the lookup.
        static const std::set<std::string> folders = {"/home/u/backups", "/home/u/backups/", "/"};
        return folders.count(p) > 0;
    };
    return environment;
}

TEST(FilePanelPlanTest, FoldersNamesAndTypes) {
    struct Case {
        const char* name;
        FilePanelRequest request;
        // Empty means that the plan must leave the folder to the panel, which differs from falling
        // back to the documents folder.
        std::optional<std::string> directory;
        std::string fileName;
    };
    const std::vector<Case> cases = {
        {"save: full path in an existing folder", {true, "Save", "", "/home/u/backups/a.zip"}, "/home/u/backups", "a.zip"},
        {"save: bare name", {true, "Save", "", "a.zip"}, "/home/u/Documents", "a.zip"},
        {"save: folder with a slash", {true, "Save", "", "/home/u/backups/"}, "/home/u/backups/", ""},
        {"save: missing folder", {true, "Save", "", "/nowhere/a.zip"}, "/home/u/Documents", "a.zip"},
        {"open: a file, not a folder", {false, "Open", "", "/home/u/backups/a.zip"}, "/home/u/Documents", ""},
        {"open: the root", {false, "Open", "", "/"}, "/home/u/Documents", ""},
        {"open: nothing given", {false, "Open", "", ""}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = planFilePanel(c.request, fakeDesktop());
        EXPECT_EQ(plan.directory, c.directory);
        EXPECT_EQ(plan.fileName, c.fileName);
    }
}

TEST(FilePanelPlanTest, ExtensionsAreTrimmedUndottedAndOnlyKnownOnesKept) {
    // The pieces become "txt", "", "json", "unknownext" and "zip"; the empty one is skipped and
    // the environment refuses "unknownext".
    const auto plan = planFilePanel({false, "Open", " .txt ,, json,\t.unknownext ,zip", ""}, fakeDesktop());
    EXPECT_EQ(plan.extensions, (std::vector<std::string>{"txt", "json", "zip"}));
}

TEST(FilePanelPlanTest, ScriptedPanelAnswersInOrderThenCancels) {
    ScriptedFilePanel panel;
    panel.enqueue(std::string("/tmp/a.txt"));
    EXPECT_EQ(panel.present({true, "Save", "txt", "a.txt"}), std::optional<std::string>("/tmp/a.txt"));
    // The single answer is used up, so this panel counts as cancelled, yet it is the second plan
    // recorded.
    EXPECT_EQ(panel.present({false, "Open", "", ""}), std::nullopt);
    ASSERT_EQ(panel.shown().size(), 2u);
    EXPECT_TRUE(panel.shown()[0].isSave);
}

}  // namespace
}  // namespace tessiva::platform
