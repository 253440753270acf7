/*
 * Checks the built web pages against the RPC schema and the module registrations by reading the
 * scripts as plain text. Each entry page yields its concatenated scripts, regular expressions pull
 * out the quoted "Service.Method" names and their types, and these are compared with protobuf
 * descriptors and with what registrationFor allows that module. The last two tests look instead at
 * field spelling and at the content policy of the page templates. Nothing is executed, so a name
 * assembled at run time is not seen.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/webui/factory/ModuleRegistration.h"

namespace tessiva::webui {
namespace {

namespace pb = google::protobuf;

// A file that cannot be opened reads as an empty string; callers that need the text must check for
// that.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The product's scripts each module's entry page loads (the codec and the RPC client
// aside), as the build wrote the page.
std::string pageScripts(ModuleId module) {
    const std::filesystem::path pages = TESSIVA_PAGES_DIR;
    const std::string entry = readText(std::filesystem::path(TESSIVA_WEBUI_DIR) / (std::string(rawValue(module)) + ".html"));
    EXPECT_FALSE(entry.empty()) << rawValue(module);
    // Matches only bare lower-case file names: "tray.js" is taken, while a name with a slash,
    // digit or capital is not.
    const std::regex script(R"re(<script src="([a-z]+\.js)")re");
    std::string scripts;
    // Scripts are joined in page order; one that has no file in the pages directory is left out.
    for (std::sregex_iterator it(entry.begin(), entry.end(), script), end; it != end; ++it)
        if (std::filesystem::exists(pages / (*it)[1].str())) scripts += readText(pages / (*it)[1].str());
    return scripts;
}

const pb::FileDescriptor& schema() { return *ui::EmptyValue::descriptor()->file(); }

bool isCallbackService(const std::string& name) { return name.ends_with("CallbackService"); }

// The callback services attached to a module's page, by service name.
std::set<std::string> attachedCallbackServices(ModuleId module) {
    WKWebViewAppLocator locator;
    std::set<std::string> out;
    auto registration = registrationFor(module, locator);
    // Handlers are recognised by pointer identity, so the comparison has to use the same locator
    // that was given to registrationFor.
    for (const auto& service : registration.callbackServices) {
        if (service == locator.trayCallbackService) out.insert("TrayCallbackService");
        // The main window and the editor have separate handler objects for the same schema
        // service, so both map to one name. The user rules pair below works the same way.
        if (service == locator.settingsCallbackService || service == locator.settingsEditorCallbackService)
            out.insert("SettingsCallbackService");
        if (service == locator.onboardingCallbackService) out.insert("OnboardingCallbackService");
        if (service == locator.userRulesCallbackService || service == locator.userRulesEditorCallbackService)
            out.insert("UserRulesCallbackService");
        if (service == locator.filtersCallbackService) out.insert("FiltersCallbackService");
    }
    return out;
}

// The loops over pages run through this list; a module missing here is not checked, and methods
// that only it uses would be reported as unused.
const ModuleId kModules[] = {ModuleId::tray, ModuleId::settings, ModuleId::onboarding, ModuleId::userrules};

// Works in both directions: names found in scripts must exist and be permitted for that page, then
// every schema method must have been found in at least one page.
TEST(Pages, EveryMethodIsCalledAndEveryPushHandledByAPageThatHasIt) {
    std::map<std::string, std::set<ModuleId>> used;  // "Service.Method" -> pages naming it
    // Captures the two halves of a whole quoted literal: "TraySettingsService.GetStatistics" gives
    // TraySettingsService and GetStatistics.
    const std::regex literal(R"re("([A-Za-z]+Service)\.([A-Za-z]+)")re");
    WKWebViewAppLocator locator;
    for (ModuleId module : kModules) {
        const auto scripts = pageScripts(module);
        const auto registration = registrationFor(module, locator);
        const std::set<std::string> services(registration.services.begin(), registration.services.end());
        const auto callbacks = attachedCallbackServices(module);
        for (std::sregex_iterator it(scripts.begin(), scripts.end(), literal), end; it != end; ++it) {
            const std::string service = (*it)[1], method = (*it)[2];
            const auto* descriptor = schema().FindServiceByName(service);
            // An assertion rather than an expectation, because the next line dereferences the
            // descriptor.
            ASSERT_TRUE(descriptor) << rawValue(module) << " names an unknown service " << service;
            EXPECT_TRUE(descriptor->FindMethodByName(method)) << rawValue(module) << " names " << service << "." << method;
            if (isCallbackService(service))
                EXPECT_TRUE(callbacks.count(service)) << rawValue(module) << " listens to " << service << " it never gets";
            else
                EXPECT_TRUE(services.count(service)) << rawValue(module) << " calls " << service << ", not registered there";
            // Despite its name, the map's value lists the methods a page may call. A service
            // without an entry is open in full; one with an entry refuses whatever is not listed.
            const auto restricted = registration.restrictedMethods.find(service);
            if (restricted != registration.restrictedMethods.end())
                EXPECT_TRUE(restricted->second.count(method))
                    << rawValue(module) << " calls the refused " << service << "." << method;
            used[service + "." + method].insert(module);
        }
    }
    // Callback services are walked too, so a push that no page names fails just as an uncalled
    // method does.
    for (int s = 0; s < schema().service_count(); ++s) {
        const auto* service = schema().service(s);
        for (int m = 0; m < service->method_count(); ++m) {
            const std::string name = service->name() + "." + service->method(m)->name();
            EXPECT_TRUE(used.count(name)) << "no page " << (isCallbackService(service->name()) ? "handles " : "calls ")
                                          << name;
        }
    }
}

TEST(Pages, CallsAndSubscriptionsUseTheSchemaTypes) {
    // In call("A.B", T.C, T.D) the groups are A, B, C and D: C must be the method's input type and
    // D its output type. The \s* lets the arguments wrap over lines.
    const std::regex call(R"re(call\("(\w+)\.(\w+)",\s*T\.(\w+),\s*T\.(\w+))re");
    const std::regex subscribe(R"re(subscribe\("(\w+)\.(\w+)",\s*T\.(\w+))re");
    for (ModuleId module : kModules) {
        const auto scripts = pageScripts(module);
        int seen = 0;
        for (std::sregex_iterator it(scripts.begin(), scripts.end(), call), end; it != end; ++it, ++seen) {
            const auto* method = schema().FindServiceByName((*it)[1])->FindMethodByName((*it)[2]);
            ASSERT_TRUE(method) << (*it)[0];
            EXPECT_EQ(method->input_type()->name(), (*it)[3].str()) << rawValue(module) << ": " << (*it)[0];
            EXPECT_EQ(method->output_type()->name(), (*it)[4].str()) << rawValue(module) << ": " << (*it)[0];
        }
        // A subscription names one type, the pushed message, which the schema declares as the
        // callback method's input.
        for (std::sregex_iterator it(scripts.begin(), scripts.end(), subscribe), end; it != end; ++it, ++seen) {
            const auto* method = schema().FindServiceByName((*it)[1])->FindMethodByName((*it)[2]);
            ASSERT_TRUE(method) << (*it)[0];
            EXPECT_EQ(method->input_type()->name(), (*it)[3].str()) << rawValue(module) << ": " << (*it)[0];
        }
        // Without this, a change in how scripts write their calls would leave the patterns
        // matching nothing and the test passing.
        EXPECT_GT(seen, 0) << rawValue(module);
    }
}

// The pages' codec names fields in lower camel case ("is_considered_enabled" is
// isConsideredEnabled); a field spelled as declared reads nothing and writes nothing.
TEST(Pages, FieldsAreSpelledAsTheCodecNamesThem) {
    std::set<std::string> words;
    for (ModuleId module : kModules) {
        const auto scripts = pageScripts(module);
        std::string word;
        // The added space ends the last word, which would otherwise never reach the set.
        for (char c : scripts + " ") {
            // The cast is needed because isalnum is undefined for negative char values, which
            // non-ASCII bytes can produce. Underscores count as part of a word so that a declared
            // name such as is_considered_enabled stays whole.
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
                word += c;
            } else if (!word.empty()) {
                words.insert(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word starts.
                word.clear();
            }
        }
    }
    for (int i = 0; i < schema().message_type_count(); ++i) {
        const auto* message = schema().message_type(i);
        for (int f = 0; f < message->field_count(); ++f) {
            const auto* field = message->field(f);
            // A name that is the same in both spellings, such as "value", cannot show which one
            // the page used.
            if (field->name() == field->camelcase_name()) continue;
            EXPECT_FALSE(words.count(field->name()))
                << message->name() << "." << field->name() << " is " << field->camelcase_name() << " in the pages";
        }
    }
}

TEST(Pages, EntryPagesForbidInlineScriptsFramesAndAddressFragments) {
    const std::filesystem::path dir = TESSIVA_PAGES_DIR;
    const auto html = readText(dir / "entry.html.in") + readText(dir / "tray.body.html") + readText(dir / "settings.body.html");
    EXPECT_NE(html.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(html.find("frame-src 'none'"), std::string::npos);
    EXPECT_EQ(html.find("unsafe-inline"), std::string::npos);
    // Finds an opening script tag with no src= before its closing bracket, which is an inline
    // script.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(<script(?![^>]*\bsrc=)[^>]*>)")));
    // The leading space limits the match to a style attribute inside a tag, leaving names that
    // merely end in "style=" alone.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"( style=)")));
    for (ModuleId module : kModules) {
        const auto scripts = pageScripts(module);
        EXPECT_EQ(scripts.find("location.hash"), std::string::npos) << rawValue(module);
        // Looks for links the scripts build themselves with a target that starts with a hash sign.
        EXPECT_EQ(scripts.find("href: \"#"), std::string::npos) << rawValue(module);
    }
}

}  // namespace
}  // namespace tessiva::webui
