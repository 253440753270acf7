/*
 * Checks the path string functions against fixed inputs without opening any file. Splitting runs
 * from a table in which each row feeds one path to four functions, while joining, tilde expansion,
 * standardizing, leading components and prefixes have their own tests. Only the tilde test depends
 * on the machine: it reads HOME and expects root's home at /root.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shared/strings/PathString.h"

namespace tessiva::path {
namespace {

struct ComponentCase {
    const char* path;
    const char* last;
    const char* extension;
    const char* withoutLast;
    const char* withoutExtension;
};

// GoogleTest finds this through argument-dependent lookup, so a failing row shows its path instead
// of a byte dump of the struct.
void PrintTo(const ComponentCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class PathComponentsTest : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(PathComponentsTest, SplitsLikeThePlatform) {
    const auto& c = GetParam();
    EXPECT_EQ(lastPathComponent(c.path), c.last);
    EXPECT_EQ(pathExtension(c.path), c.extension);
    EXPECT_EQ(deletingLastPathComponent(c.path), c.withoutLast);
    EXPECT_EQ(deletingPathExtension(c.path), c.withoutExtension);
}

// A trailing slash adds no component, so "/tmp/" gives "tmp" and the parent "/". The root is its
// own last part and parent. A leading dot does not start an extension, nor does a dot in a parent
// folder count.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathComponentsTest,
    ::testing::Values(ComponentCase{"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp", "/tmp/scratch"},
                      ComponentCase{"/tmp/lock/", "lock", "", "/tmp", "/tmp/lock"},
                      ComponentCase{"/tmp/", "tmp", "", "/", "/tmp"},
                      ComponentCase{"/", "/", "", "/", "/"},
                      ComponentCase{"scratch.tiff", "scratch.tiff", "tiff", "", "scratch"},
                      ComponentCase{"/a/.hidden", ".hidden", "", "/a", "/a/.hidden"},
                      ComponentCase{"/a.b/c", "c", "", "/a.b", "/a.b/c"},
                      ComponentCase{"Tessiva-group.log", "Tessiva-group.log", "log", "", "Tessiva-group"},
                      ComponentCase{"", "", "", "", ""}));

TEST(PathStringTest, AppendingComponentsAndExtensions) {
    EXPECT_EQ(appendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
    EXPECT_EQ(appendingPathComponent("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff");
    EXPECT_EQ(appendingPathComponent("/", "scratch.tiff"), "/scratch.tiff");
    EXPECT_EQ(appendingPathComponent("", "scratch.tiff"), "scratch.tiff");
    EXPECT_EQ(appendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
    EXPECT_EQ(appendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
    // The root has no name to extend, and an extension may not hold a slash.
    EXPECT_EQ(appendingPathExtension("/", "tiff"), std::nullopt);
    EXPECT_EQ(appendingPathExtension("/tmp/x", "a/b"), std::nullopt);
}

TEST(PathStringTest, TildeAndStandardizing) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // The expected side is standardized too, so a HOME with doubled or trailing slashes still
    // compares equal.
    EXPECT_EQ(expandingTildeInPath("~/Library"), standardizingPath(std::string(home) + "/Library"));
    EXPECT_EQ(expandingTildeInPath("/abs/~"), "/abs/~");
    EXPECT_EQ(expandingTildeInPath("~root"), "/root");
    // "//" collapses, "." goes, "c/.." cancels out and the last slash is dropped, which leaves
    // /a/b/d.
    EXPECT_EQ(standardizingPath("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(standardizingPath("/.."), "/");
    // A relative path keeps its "..".
    EXPECT_EQ(standardizingPath("a/../b"), "a/../b");
}

TEST(PathStringTest, LeadingComponents) {
    EXPECT_EQ(leadingPathComponents("/Users/me/Library", 1), "/Users");
    EXPECT_EQ(leadingPathComponents("/Users/me/Library", 2), "/Users/me");
    // The last component is never included, so a count of 5 is capped at 2 here.
    EXPECT_EQ(leadingPathComponents("/Users/me/Library", 5), "/Users/me");
    EXPECT_EQ(leadingPathComponents("/Users", 1), "/");
    EXPECT_EQ(leadingPathComponents("rel/x", 0), "");
    EXPECT_EQ(leadingPathComponents("/Users/me", -1), "/");
}

TEST(PathStringTest, PrefixOnWholeComponents) {
    EXPECT_TRUE(hasPathPrefix("/a/b", "/a"));
    EXPECT_TRUE(hasPathPrefix("/a/b", "/a/"));
    EXPECT_TRUE(hasPathPrefix("/a", "/a"));
    EXPECT_TRUE(hasPathPrefix("/a", ""));
    // "/a" is a text prefix of "/ab" but ends in the middle of a component.
    EXPECT_FALSE(hasPathPrefix("/ab", "/a"));
    EXPECT_FALSE(hasPathPrefix("/b", "/a"));
}

}  // namespace
}  // namespace tessiva::path
