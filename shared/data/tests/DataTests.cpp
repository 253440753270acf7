/*
 * Checks the data helpers against exact bytes: multipart layout, hexadecimal, AES round trips and
 * failures, charset conversion, splitting and image decoding. AES failures and charset conversions
 * are table-driven, with one row per case and the row's name as the test's suffix. Splitting is
 * tested through a helper that records every handler call. Literals with embedded zero bytes carry
 * the s suffix, since a plain literal would end at the first zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shared/data/Aes.h"
#include "shared/data/Multipart.h"
#include "shared/data/Subdata.h"
#include "shared/data/TextEncoding.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

using namespace std::string_literals;

TEST(Multipart, FieldAndFileLayoutIsByteExact) {
    std::string body;
    addField(body, "k", "v", "B", false);
    addFileToField(body, "f", "a.txt", "text/plain", "\x00\x01raw"s, "B", true);
    // Only the field marked last brings the closing boundary, so the first part runs straight into
    // the second part's opening line end.
    EXPECT_EQ(body,
              "\r\n--B\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv"
              "\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
              "Content-Type: text/plain\r\n\r\n\x00\x01raw"
              "\r\n--B--\r\n"s);
    std::string last;
    EXPECT_EQ(addField(last, "k", "v", "B", true),
              "\r\n--B\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--B--\r\n");
}

TEST(Hex, LowercasePairs) {
    // The leading zero byte must still give two digits.
    EXPECT_EQ(hexEncodedString("\x00\xAB\x10"s), "00ab10");
    EXPECT_EQ(hexEncodedString(""), "");
}

TEST(Aes, RoundTripSizesAndRandomVector) {
    const std::string key(32, 'k');
    // The sizes lie on both sides of a block boundary, where padding changes the length.
    for (size_t n : {1u, 15u, 16u, 17u, 1000u}) {
        const std::string plain(n, 'p');
        const std::string sealed = aesCBCEncrypt(plain, key);
        // Padding always adds 1 to 16 bytes. For n = 15 the total is 16 + 16 = 32, while n = 16
        // needs a whole extra block and gives 16 + 32 = 48.
        EXPECT_EQ(sealed.size(), 16 + 16 * (n / 16 + 1)) << n;
        EXPECT_EQ(aesCBCDecrypt(sealed, key), plain);
    }
    const std::string a = aesCBCEncrypt("same input", std::string(16, 'x'));
    const std::string b = aesCBCEncrypt("same input", std::string(16, 'x'));
    // Same text and key, but a fresh vector each time, so both the prefix and the ciphertext must
    // differ.
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a.substr(16), b.substr(16));
    EXPECT_EQ(aesCBCDecrypt(a, std::string(16, 'x')), "same input");
    // Empty data returns before the key is looked at, so even a three-byte key raises nothing.
    EXPECT_EQ(aesCBCEncrypt("", "bad"), "");
    EXPECT_EQ(aesCBCDecrypt("", "bad"), "");
}

// One failing call. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct AesFailure {
    const char* name;
    std::string data;
    std::string key;
    bool encrypt;
    AESError::Kind kind;
    std::string message;
};

class AesFailures : public ::testing::TestWithParam<AesFailure> {};

TEST_P(AesFailures, AreReportedByKind) {
    const auto& c = GetParam();
    try {
        c.encrypt ? aesCBCEncrypt(c.data, c.key) : aesCBCDecrypt(c.data, c.key);
        // Reached only when nothing was thrown; an exception of another type leaves the test and
        // fails it too.
        FAIL();
    } catch (const AESError& error) {
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.what(), c.message);
        // For key errors the code is the key's length, 20 in both such rows. Cipher failures may
        // carry an OpenSSL reason, so their code is not compared.
        if (c.kind == AESError::Kind::KeyError) {
            EXPECT_EQ(error.code, 20);
        }
    }
}

// The 31-byte row passes the length check and leaves 15 bytes after the vector, which fails in the
// cipher's final step. The five-byte row is refused before any cipher runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, AesFailures,
    ::testing::Values(
        AesFailure{"keyLength", "x", std::string(20, 'k'), true, AESError::Kind::KeyError, "Invalid key length"},
        AesFailure{"keyLengthDecrypt", std::string(32, 'x'), std::string(20, 'k'), false, AESError::Kind::KeyError,
                   "Invalid key length"},
        AesFailure{"notWholeBlocks", std::string(31, 'c'), std::string(16, 'b'), false,
                   AESError::Kind::CryptorError, "Decryption failed"},
        AesFailure{"shorterThanVector", "short", std::string(16, 'a'), false, AESError::Kind::CryptorError,
                   "Decryption failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// One conversion. An absent charset makes the byte-order mark decide, and an absent expected value
// means the conversion must be refused.
struct Utf8Case {
    const char* name;
    std::string data;
    std::optional<std::string> charset;
    std::optional<std::string> expected;
};

class ToUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToUtf8, Converts) {
    const auto& c = GetParam();
    EXPECT_EQ(toUTF8(c.data, c.charset), c.expected);
}

// Some literals are split, as in "\xBF" "A", because a hexadecimal escape would otherwise swallow
// the letters after it. The utf8NameUnchecked row shows that text named as UTF-8 passes through
// even when invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToUtf8,
    ::testing::Values(
        Utf8Case{"empty", "", std::nullopt, ""},
        Utf8Case{"utf8NameUnchecked", "\xff\xfe bad", "utf-8", "\xff\xfe bad"},
        Utf8Case{"shortKeptAsText", "ab", std::nullopt, "ab"},
        Utf8Case{"bomStripped", "\xEF\xBB\xBF" "A", std::nullopt, "A"},
        Utf8Case{"plainUnchanged", "ABCD", std::nullopt, "ABCD"},
        Utf8Case{"utf16le", "\xFF\xFE" "A\0B\0"s, std::nullopt, "AB"},
        Utf8Case{"utf16be", "\xFE\xFF\0A\0B"s, std::nullopt, "AB"},
        Utf8Case{"utf32be", "\0\0\xFE\xFF\0\0\0A"s, std::nullopt, "A"},
        Utf8Case{"utf32le", "\xFF\xFE\0\0A\0\0\0"s, std::nullopt, "A"},
        Utf8Case{"latin1", "caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
        // A text that only starts with one of the mark's bytes is kept whole.
        Utf8Case{"latin1LeadingMarkByte", "\xEF" "bc", "iso-8859-1", "\xC3\xAF" "bc"},
        Utf8Case{"cp1252LeadingMarkByte", "\xFE" "ab", "windows-1252", "\xC3\xBE" "ab"},
        Utf8Case{"unknownNameSniffs", "\xEF\xBB\xBF" "x", "no-such-charset", "x"},
        Utf8Case{"invalidInCharset", "\x81\x30", "shift_jis", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToUtf8, FailedConversionWarns) {
    testing::ScopedLogCapture capture;
    // Three bytes are one and a half UTF-16 units, so the cut-off end fails the whole text.
    EXPECT_EQ(toUTF8("A\0\xD8"s, "utf-16le"), std::nullopt);
    EXPECT_TRUE(capture.contains("Can't convert url content from "));
}

using Calls = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Records each piece with its rest, copied into strings for comparison. The default stopAfter of
// -1 never equals the number of calls, so the walk runs to the end.
Calls walk(std::string_view data, bool skipEmpty, int stopAfter = -1) {
    Calls calls;
    forEachSubdata(data, [](unsigned char c) { return c == ','; }, skipEmpty,
                   [&](std::string_view piece, std::optional<std::string_view> rest) -> std::optional<std::string_view> {
                       calls.emplace_back(std::string(piece), rest ? std::optional<std::string>(*rest) : std::nullopt);
                       if (static_cast<int>(calls.size()) == stopAfter) return std::nullopt;
                       return rest;
                   });
    return calls;
}

TEST(Subdata, SplitsAtSeparators) {
    // The last two calls differ: after "b" there is a rest, though an empty one, while the final
    // empty piece has none.
    EXPECT_EQ(walk("a,,b,", false), (Calls{{"a", ",b,"}, {"", "b,"}, {"b", ""}, {"", std::nullopt}}));
    // The run of two commas counts as one, and the empty tail after the last comma is not handed
    // over.
    EXPECT_EQ(walk("a,,b,", true), (Calls{{"a", "b,"}, {"b", ""}}));
    EXPECT_EQ(walk("a,,b,", false, 1), (Calls{{"a", ",b,"}}));
    EXPECT_EQ(walk("", false), (Calls{{"", std::nullopt}}));
    EXPECT_EQ(walk("", true), Calls{});
    EXPECT_EQ(walk(",,x", true), (Calls{{"x", std::nullopt}}));
}

}  // namespace
}  // namespace tessiva

#include "shared/data/Bitmap.h"

namespace tessiva {
namespace {

TEST(Bitmap, DecodesImagesAndRefusesOtherBytes) {
    // A 2x1 PNG: one red and one blue pixel.
    const std::string png =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00"
        "\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00\x01\xff"
        "\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"s;
    const auto image = bitmap(png);
    // Stops the test here on failure, because the next lines read the optional.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 1);
    // Four bytes per pixel with opaque alpha last: 2 * 1 * 4 = 8 bytes.
    EXPECT_EQ(image->rgba, "\xff\x00\x00\xff\x00\x00\xff\xff"s);
    EXPECT_FALSE(bitmap("not an image at all"));
    // A cut-off image must be refused as well, not returned as a partial picture.
    EXPECT_FALSE(bitmap(png.substr(0, 30)));
    EXPECT_FALSE(bitmap(""));
}

}  // namespace
}  // namespace tessiva
