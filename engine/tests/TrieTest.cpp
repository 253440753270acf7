/*
 * Checks two kinds of trie, each as a tree filled by insert and as flat bytes that are made from
 * the tree or loaded again. One holds lists of values for words and can gather those met along a
 * path; the other finds the longest stored suffix of a text. Worked byte strings fix the layout,
 * and the tree and flat forms are compared with each other. Damaged bytes must be refused when the
 * flat form is constructed, before a lookup can follow a wrong offset.
 */
#include <gtest/gtest.h>

#include "engine/ByteArrayTrie.h"
#include "engine/SuffixTrie.h"
#include "engine/tests/TestHelpers.h"

namespace tessiva::engine {
namespace {

using testing::hex;
using Values = std::vector<std::uint32_t>;

// A node is a child count, then for each child a key byte and a four-byte offset from the start,
// then a two-byte value count and four-byte values, low byte first. The root takes 8 bytes, so "a"
// is at 0x08. That node takes 17, so "ab" is at 25, or 0x19. Seven more bytes put "ac" at 32, or
// 0x20, and its 11 bytes bring the total to 43.
const char* kWorkedTrie =
    "01 | 61 08 00 00 00 | 00 00 | 02 | 62 19 00 00 00 | 63 20 00 00 00 | 01 00 | 03 00 00 00 |"
    "00 01 00 07 00 00 00 | 00 02 00 09 00 00 00 0a 00 00 00";

void insertWorkedExample(TrieNode& root) {
    root.insert("ab", {7});
    root.insert("a", {3});
    root.insert("ac", {9, 10});
}

TEST(Trie, WorkedExampleFlattensToFortyThreeBytes) {
    TrieNode root;
    insertWorkedExample(root);
    ByteArrayTrie flatTrie(root);
    EXPECT_EQ(flatTrie.write(), hex(kWorkedTrie));
    EXPECT_EQ(flatTrie.count(), 43u);
}

TEST(Trie, TreeFlatAndReloadedFormsAgree) {
    TrieNode root;
    insertWorkedExample(root);
    // A second insert of a word adds to its values, which gives 7 and 8 below.
    root.insert("ab", {8});
    root.insert("\xC3\xA9t\xC3\xA9", {11});
    // The empty word puts its value on the root, where a gathering walk meets it first.
    root.insert("", {1});
    ByteArrayTrie flatTrie(root);
    ByteArrayTrie reloaded(flatTrie.write());
    for (const char* word : {"ab", "a", "", "b", "abc", "abz", "ac", "\xC3\xA9t\xC3\xA9", "\xC3\xA9", "Ab"}) {
        EXPECT_EQ(flatTrie.find(word), root.find(word)) << word;
        EXPECT_EQ(reloaded.find(word), root.find(word)) << word;
        EXPECT_EQ(flatTrie.collectPayload(word), root.collectPayload(word)) << word;
        EXPECT_EQ(reloaded.collectPayload(word), root.collectPayload(word)) << word;
    }
    EXPECT_EQ(root.find("ab"), (Values{7, 8}));
    // The walk gathers 1 at the root, 3 at "a" and 7 and 8 at "ab", then stops because there is no
    // child "z". find() would need the whole word.
    EXPECT_EQ(flatTrie.collectPayload("abz"), (Values{1, 3, 7, 8}));
    EXPECT_EQ(flatTrie.find("b"), std::nullopt);
    EXPECT_EQ(flatTrie.find(""), (Values{1}));
}

TEST(Trie, EmptyTrieIsThreeZeroBytes) {
    TrieNode root;
    ByteArrayTrie flatTrie(root);
    EXPECT_EQ(flatTrie.write(), hex("00 00 00"));
    EXPECT_EQ(flatTrie.find("x"), std::nullopt);
    // The root exists even in an empty trie, so the empty word is found with no values, unlike
    // "x", which has no node.
    EXPECT_EQ(flatTrie.find(""), Values{});
    EXPECT_EQ(flatTrie.collectPayload("x"), Values{});
}

TEST(Trie, FlatFormDoesNotDependOnInsertionOrder) {
    TrieNode a;
    TrieNode b;
    for (const char* w : {"zeta", "alpha", "\xC3\xA9", "al"}) a.insert(w, {1});
    for (const char* w : {"al", "\xC3\xA9", "alpha", "zeta"}) b.insert(w, {1});
    EXPECT_EQ(ByteArrayTrie(a).write(), ByteArrayTrie(b).write());
}

TEST(Trie, VeryLongWordsNeitherOverflowTheStackNorBreak) {
    TrieNode root;
    // Makes 200000 levels of one child each, so a step that recursed once per level would need as
    // many stack frames.
    std::string word(200000, 'x');
    root.insert(word, {5});
    ByteArrayTrie flatTrie(root);
    EXPECT_EQ(ByteArrayTrie(flatTrie.write()).find(word), Values{5});
}

TEST(Trie, TooManyValuesInOneNodeFailsTheFlattening) {
    TrieNode root;
    // The value count has two bytes and ends at 65535. One value more cannot be written, and cut
    // to two bytes the count would read as 0.
    root.insert("a", Values(65536, 1));
    EXPECT_THROW(ByteArrayTrie{root}, flat::TrieFormatError);
}

TEST(Trie, DamagedBytesAreRefused) {
    bytes::Buffer good = hex(kWorkedTrie);
    auto damaged = [&](auto change) {
        bytes::Buffer b = good;
        change(b);
        return b;
    };
    // The positions refer to the worked bytes above: 2 is the low byte of the root's child offset,
    // 14 the key "c" in the node of "a", and 19 the low byte of that node's value count. Offset
    // 0x09 lies within the data but one byte into the node at 0x08, so a mere range check would
    // let it pass.
    const std::pair<const char*, bytes::Buffer> cases[] = {
        {"empty", {}},
        {"cut inside the last node", bytes::Buffer(good.begin(), good.end() - 1)},
        {"trailing byte", damaged([](auto& b) { b.push_back(0); })},
        {"child offset past the end", damaged([](auto& b) { b[2] = 0xF0; })},
        {"child offset pointing back at the root", damaged([](auto& b) { b[2] = 0x00; })},
        {"child offset inside a node", damaged([](auto& b) { b[2] = 0x09; })},
        {"keys not ascending", damaged([](auto& b) { b[14] = 0x61; })},
        {"child count too large", damaged([](auto& b) { b[0] = 0xFF; })},
        {"payload count too large", damaged([](auto& b) { b[19] = 0xFF; })},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_THROW(ByteArrayTrie{bytes}, flat::TrieFormatError) << name;
    }
}

TEST(SuffixTrie, WorkedExampleFlattensToNineteenBytes) {
    SuffixTrie root;
    root.insert("b", 0);
    root.insert("ab", 1);
    ByteArraySuffixTrie flatTrie(root);
    // Words are stored from their last byte to their first, so "b" hangs from the root and "a"
    // from "b". Each node starts with a flag for a stored word, its value and its child count. The
    // flag is needed because 0 is a valid value, as "b" shows.
    EXPECT_EQ(flatTrie.write(), hex("00 00 01 | 62 08 00 00 00 | 01 00 01 | 61 10 00 00 00 | 01 01 00"));
    ByteArraySuffixTrie reloaded(flatTrie.write());
    for (const auto* t : {&flatTrie, &reloaded}) {
        // Read from the end, the text leads through "b" to "ab" and finds no "x" after that, so
        // the last stored word on the way wins.
        EXPECT_EQ(t->findLongestSuffix("xab"), (SuffixMatch{"ab", 1}));
        EXPECT_EQ(t->findLongestSuffix("xb"), (SuffixMatch{"b", 0}));
        EXPECT_EQ(t->findLongestSuffix("a"), std::nullopt);
        EXPECT_EQ(t->findLongestSuffix(""), std::nullopt);
    }
    EXPECT_EQ(root.findLongestSuffix("xab"), (SuffixMatch{"ab", 1}));
    EXPECT_EQ(root.findLongestSuffix(""), std::nullopt);
}

TEST(SuffixTrie, DamagedBytesAreRefused) {
    bytes::Buffer good = hex("00 00 01 | 62 08 00 00 00 | 01 00 01 | 61 10 00 00 00 | 01 01 00");
    // Tries each shorter length from 0 to 18 bytes, cuts between two nodes included.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_THROW(ByteArraySuffixTrie(bytes::Buffer(good.begin(), good.begin() + cut)), flat::TrieFormatError)
            << cut;
    }
    bytes::Buffer loop = good;
    loop[12] = 0x08;  // 'a' child pointing back at its parent
    EXPECT_THROW(ByteArraySuffixTrie{loop}, flat::TrieFormatError);
}

}  // namespace
}  // namespace tessiva::engine
