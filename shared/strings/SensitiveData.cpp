#include "shared/strings/SensitiveData.h"

#include <re2/re2.h>

namespace tessiva {
namespace {

const RE2& sensitiveDataExpression() {
    static const RE2* const expression = [] {
        RE2::Options options;
        options.set_case_sensitive(false);
        // The class excludes the line feed, so a value ends at the end of its line.
        auto* re = new RE2("((set-)?cookie|authorization): ([^\n]+)", options);
        if (!re->ok()) std::abort();
        return re;
    }();
    return *expression;
}

}  // namespace

bool stripSensitiveData(std::string& text) {
    return RE2::GlobalReplace(&text, sensitiveDataExpression(), "\\1: stripped") > 0;
}

std::string strippingSensitiveData(std::string_view text) {
    std::string result(text);
    stripSensitiveData(result);
    return result;
}

}  // namespace tessiva
