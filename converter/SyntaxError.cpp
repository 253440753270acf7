/*
 * Gives the printed names of the error kinds and builds the diagnostic text from them.
 */
#include "converter/SyntaxError.h"

namespace tessiva::converter {

std::string_view kindName(SyntaxError::Kind kind) {
    switch (kind) {
        case SyntaxError::Kind::invalidRule: return "invalidRule";
        case SyntaxError::Kind::invalidModifier: return "invalidModifier";
        case SyntaxError::Kind::invalidPattern: return "invalidPattern";
    }
    // Reached only by a value outside the enumerators, since each of those returns above.
    return "invalidRule";
}

std::string SyntaxError::description() const {
    std::string out(kindName(kind_));
    out += "(message: \"";
    out += message_;
    out += "\")";
    return out;
}

}  // namespace tessiva::converter
