/*
 * Pins down the AES helpers through round trips, one fixed ciphertext and input they must refuse.
 * The fixed vector matters because a round trip alone would still pass if both directions changed
 * together.
 */
#include <gtest/gtest.h>

#include "shared/codesign/CryptoUtils.h"

namespace tessiva {
namespace {

using CryptoUtils::Bytes;
const std::string kKey = "0123456789abcdef";

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class AesSizeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(AesSizeTest, RoundTripsAndPadsToWholeBlocks) {
    const Bytes plain(GetParam(), 0x5a);
    const auto cipher = CryptoUtils::aesEncrypt(plain, kKey);
    ASSERT_TRUE(cipher);
    // Padding is added even to whole blocks: 15 bytes give 16, 16 give 32, and 0 still give 16.
    EXPECT_EQ(cipher->size(), 16 * (GetParam() / 16 + 1));
    EXPECT_EQ(CryptoUtils::aesDecrypt(*cipher, kKey), plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AesSizeTest, ::testing::Values(0, 1, 15, 16, 17, 1000));

TEST(Aes, MatchesAes128CbcWithTheKeyAsVector) {
    // AES-128-CBC, key = IV = 000102...0f, plaintext "abc" padded with 13 bytes of 0x0d.
    Bytes key(16);
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
    const auto once = CryptoUtils::aesEncrypt(bytes("abc"), key);
    const auto twice = CryptoUtils::aesEncrypt(bytes("abc"), key);
    ASSERT_TRUE(once);
    const Bytes expected{0xe7, 0x17, 0xd9, 0xbe, 0x0b, 0xd9, 0x0f, 0x75,
                         0x0b, 0x58, 0xe3, 0x83, 0x85, 0xf0, 0x82, 0xab};
    EXPECT_EQ(*once, expected);
    EXPECT_EQ(once, twice);
    // This key begins with a zero byte, so the string is built from iterators; a C string would
    // end at once.
    EXPECT_EQ(CryptoUtils::aesEncrypt(bytes("abc"), std::string(key.begin(), key.end())), once);
}

TEST(Aes, OnlyTheFirstSixteenKeyBytesCount) {
    // kKey is exactly 16 characters, so "tail" lies wholly beyond the part used.
    EXPECT_EQ(CryptoUtils::aesEncrypt(bytes("x"), kKey + "tail"), CryptoUtils::aesEncrypt(bytes("x"), kKey));
}

TEST(Aes, BadInputGivesNothing) {
    // 15 bytes are not a whole block.
    EXPECT_FALSE(CryptoUtils::aesDecrypt(Bytes(15, 1), kKey));
    EXPECT_FALSE(CryptoUtils::aesDecrypt(Bytes(16, 1), kKey));  // padding does not check
    EXPECT_FALSE(CryptoUtils::aesEncrypt(bytes("x"), std::string("short")));
}

}  // namespace
}  // namespace tessiva
