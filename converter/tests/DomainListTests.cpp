/*
 * Feeds domain lists, written as text, to the network rule that owns them and compares the
 * permitted and restricted lists that come out, or the error that stops parsing. The table goes
 * through the rule's constructor, with the list placed behind "domain=". The separate tests call
 * setDomains on a rule already built, which lets them pick the separator, pass empty text and look
 * at the rule after a throw.
 */
#include <gtest/gtest.h>

#include "converter/NetworkRule.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using Domains = std::vector<std::string>;

// The domain list is parsed through the rule that owns it: "domain=" of a network rule.
struct DomainListRow {
    std::string domains;
    SafariVersion version;
    Domains permitted;
    Domains restricted;
    std::string error;  // empty: success
};

std::ostream& operator<<(std::ostream& os, const DomainListRow& row) { return os << row.domains; }

class DomainListTable : public ::testing::TestWithParam<DomainListRow> {};

TEST_P(DomainListTable, Parses) {
    const auto& row = GetParam();
    try {
        NetworkRule rule("||ads.example^$domain=" + row.domains, row.version);
        // Reached only when the constructor did not throw, so a row that names an error fails here
        // instead of passing unnoticed.
        EXPECT_EQ(row.error, "") << "parsed, expected failure";
        EXPECT_EQ(rule.permittedDomains, row.permitted);
        EXPECT_EQ(rule.restrictedDomains, row.restricted);
    } catch (const SyntaxError& error) {
        // A row meant to succeed has an empty error, so an unexpected SyntaxError fails on this
        // comparison and shows its message.
        EXPECT_EQ(error.message(), row.error);
        EXPECT_EQ(error.kind(), SyntaxError::Kind::invalidModifier);
    }
}

// A | between the slashes of a regular expression does not split the list: /a|b/ stays one domain.
// An escaped slash does not close the expression, but in /a\\/ the backslash itself is escaped, so
// the last slash does. Without a closing slash the error quotes the rest of the list, as in
// /abc|example.org.
INSTANTIATE_TEST_SUITE_P(
    Cases, DomainListTable,
    ::testing::Values(
        DomainListRow{"example.org|~example.com", C::safari15, {"example.org"}, {"example.com"}, ""},
        DomainListRow{"~/ads[0-9]+\\.com/|example.org", C::safari26, {"example.org"}, {"/ads[0-9]+\\.com/"}, ""},
        DomainListRow{"~/ads[0-9]+\\.com/|example.org", C::safari16_4, {}, {},
                  "Using regular expression for domain modifier is not supported"},
        DomainListRow{"/a|b/", C::safari26, {"/a|b/"}, {}, ""},
        DomainListRow{"/a\\/b/|example.org", C::safari26, {"/a\\/b/", "example.org"}, {}, ""},
        DomainListRow{"/a\\\\/", C::safari26, {"/a\\\\/"}, {}, ""},
        DomainListRow{"/abc|example.org", C::safari26, {}, {},
                  "Invalid regular expression for domain modifier: /abc|example.org"},
        DomainListRow{"example.org||example.com", C::safari15, {}, {}, "Empty domain"},
        DomainListRow{"|example.org", C::safari15, {}, {}, "Empty domain"},
        DomainListRow{"example.org|", C::safari15, {}, {}, "Empty domain"},
        DomainListRow{"~", C::safari15, {}, {}, "Empty domain"},
        DomainListRow{"x", C::safari15, {}, {}, "Domain is too short: x"},
        DomainListRow{"xy", C::safari15, {"xy"}, {}, ""},
        DomainListRow{"x~example.org", C::safari15, {}, {}, "Unexpected tilda character"},
        DomainListRow{"/a~b/", C::safari26, {}, {}, "Unexpected tilda character"},
        DomainListRow{"~~example.org", C::safari15, {}, {"example.org"}, ""},
        DomainListRow{"//", C::safari26, {}, {}, "Empty regular expression for domain modifier"},
        DomainListRow{"/x", C::safari26, {}, {}, "Invalid regular expression for domain modifier: /x"},
        DomainListRow{"bücher.example|~пример.рф", C::safari15, {"xn--bcher-kva.example"}, {"xn--e1afmkfd.xn--p1ai"}, ""},
        DomainListRow{"Example.ORG", C::safari15, {"Example.ORG"}, {}, ""},
        DomainListRow{"example.*", C::safari15, {"example.*"}, {}, ""},
        DomainListRow{"a.example|a.example", C::safari15, {"a.example", "a.example"}, {}, ""}));

TEST(DomainList, EmptyTextIsAnEmptyDomain) {
    NetworkRule rule("||ads.example^", C::safari15);
    try {
        // The text goes in directly because a rule ending in "domain=" is refused with another
        // message, "$domain cannot be empty".
        rule.setDomains("", '|', C::safari15);
        FAIL();
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error.message(), "Empty domain");
    }
}

// A blank is no byte of a host: the domain is left out of a list that names others.
TEST(DomainList, CommaSeparatorKeepsSpaces) {
    NetworkRule rule("||ads.example^", C::safari15);
    rule.setDomains("example.org, example.com", ',', C::safari15);
    EXPECT_EQ(rule.permittedDomains, (Domains{"example.org"}));
    EXPECT_EQ(rule.leftOutDomains(), (Domains{" example.com"}));
}

TEST(DomainList, FailingDomainLeavesEarlierOnesInPlace) {
    NetworkRule rule("||ads.example^", C::safari15);
    // a.example is stored before x is found too short, and the throw does not undo it, so a caller
    // that catches the error holds a half-filled rule.
    EXPECT_THROW(rule.setDomains("a.example,x", ',', C::safari15), SyntaxError);
    EXPECT_EQ(rule.permittedDomains, (Domains{"a.example"}));
}

}  // namespace
}  // namespace tessiva::converter
