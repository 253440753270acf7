/*
 * Builds multipart/form-data bodies by appending to a string the caller owns, and renders bytes as
 * hexadecimal. Both field functions open the part, add their headers and content, then close the
 * body if the field is the last. The returned reference is the same body, so calls can be chained.
 */
#include "shared/data/Multipart.h"

namespace tessiva {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Leaves the disposition line without its line end, so that a file field can still add its
// filename to it.
void openField(std::string& body, std::string_view boundary, std::string_view key) {
    body.append(kCrLf).append("--").append(boundary).append(kCrLf);
    body.append("Content-Disposition: form-data; name=\"").append(key).append("\"");
}

void closeBody(std::string& body, std::string_view boundary, bool isLastRow) {
    if (isLastRow) body.append(kCrLf).append("--").append(boundary).append("--").append(kCrLf);
}

}  // namespace

std::string& addField(std::string& body, std::string_view key, std::string_view value, std::string_view boundary,
                      bool isLastRow) {
    openField(body, boundary, key);
    // The first line end finishes the header line, the second makes the blank line that separates
    // headers from content.
    body.append(kCrLf).append(kCrLf).append(value);
    closeBody(body, boundary, isLastRow);
    return body;
}

std::string& addFileToField(std::string& body, std::string_view key, std::string_view fileName,
                            std::string_view mimeType, std::string_view fileData, std::string_view boundary,
                            bool isLastRow) {
    openField(body, boundary, key);
    body.append("; filename=\"").append(fileName).append("\"").append(kCrLf);
    body.append("Content-Type: ").append(mimeType).append(kCrLf).append(kCrLf).append(fileData);
    closeBody(body, boundary, isLastRow);
    return body;
}

std::string hexEncodedString(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative, which would give a negative index after the shift. As
        // unsigned, 0xAB gives digits 10 and 11, "ab".
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace tessiva
