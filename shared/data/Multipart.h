#pragma once

#include <string>
#include <string_view>

namespace tessiva {

// Appends one field of a multipart/form-data body. Every field starts with CR LF and
// its boundary line; the field marked last also gets the closing boundary. `boundary`
// is given without its two leading hyphens. Names are written as given.
std::string& addField(std::string& body, std::string_view key, std::string_view value, std::string_view boundary,
                      bool isLastRow);
std::string& addFileToField(std::string& body, std::string_view key, std::string_view fileName,
                            std::string_view mimeType, std::string_view fileData, std::string_view boundary,
                            bool isLastRow);

// Two lowercase hexadecimal digits per byte.
std::string hexEncodedString(std::string_view bytes);

}  // namespace tessiva
