/*
 * Tests the facade over the framework's C-style interface, with a fake framework that records
 * requests and gives scripted answers. A table holds each operation with its expected request
 * bytes and a sample response, and the same set of success and failure tests runs over every row.
 * Further tests cover absent payloads, creation and release of the handle, the default
 * configuration and loading of the library. The fake's handlers and counters are shared global
 * state, so a test sets its handler before the call it is meant for.
 */
#include "flm/client/FLMFacade.h"

#include <gtest/gtest.h>

#include <functional>

#include "flm/client/tests/FakeSupport.h"
#include "flm/schema/tests/Hex.h"

namespace tessiva::flm {
namespace {

namespace pb = filter_list_manager;
using testing::FakeFrameworkTest;
using Kind = BKOuterErrorVariant::Kind;

// One row per framework method, used by every FacadeOperation test. The success test needs both
// hex texts; the failure tests script other answers and take from the row the call itself and the
// place of its error field.
struct OpCase {
    std::string name;
    MethodId method;
    std::string requestHex;   // what the facade must send
    std::string responseHex;  // what the fake answers
    // Tells where the response holds its error: in field 1 when the method returns no payload,
    // else in field 2, as field 1 is then the payload.
    bool emptyResponse;       // error record under field 1
    std::function<void(FLMFacade&)> invoke;  // calls the operation and checks what it returns
};

// The hex is protobuf wire format, in which a field holding its default is not written:
// installFilterLists({3}, false) sends 0A 01 03, the packed ids alone. In updateFilters 300 goes
// out as AC 02, 44 + 2 * 128. The download time 86400 is 80 A3 05, 35 * 128 + 5 * 16384. A new
// method needs a row here, or the count test below fails.
std::vector<OpCase> operations() {
    using M = MethodId;
    return {
        {"installCustomFilterList", M::installCustomFilterList, "0A 01 75 10 01 1A 01 74", "0A 02 08 07", false,
         [](FLMFacade& f) { EXPECT_EQ(f.installCustomFilterList("u", true, "t", std::nullopt).id(), 7); }},
        {"enableFilterLists", M::enableFilterLists, "0A 02 01 02 10 01", "08 02", false,
         [](FLMFacade& f) { EXPECT_EQ(f.enableFilterLists({1, 2}, true), 2); }},
        {"installFilterLists", M::installFilterLists, "0A 01 03", "08 01", false,
         [](FLMFacade& f) { EXPECT_EQ(f.installFilterLists({3}, false), 1); }},
        {"deleteCustomFilterLists", M::deleteCustomFilterLists, "0A 01 04", "08 01", false,
         [](FLMFacade& f) { EXPECT_EQ(f.deleteCustomFilterLists({4}), 1); }},
        {"getFullFilterListById", M::getFullFilterListById, "08 05", "0A 02 08 05", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getFullFilterListById(5).value().id(), 5); }},
        {"getStoredFiltersMetadata", M::getStoredFiltersMetadata, "", "0A 02 08 01 0A 02 08 02", false,
         [](FLMFacade& f) {
             auto lists = f.getStoredFiltersMetadata();
             // ASSERT returns from this lambda, so a list that is too short is not indexed below.
             ASSERT_EQ(lists.size(), 2);
             EXPECT_EQ(lists[1].id(), 2);
         }},
        {"getStoredFilterMetadataById", M::getStoredFilterMetadataById, "08 06", "0A 02 08 06", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getStoredFilterMetadataById(6).value().id(), 6); }},
        {"saveCustomFilterRules", M::saveCustomFilterRules, "0A 05 08 05 12 01 61", "", true,
         [](FLMFacade& f) {
             pb::FilterListRules rules;
             rules.set_filter_id(5);
             rules.add_rules("a");
             f.saveCustomFilterRules(rules);
         }},
        {"saveDisabledRules", M::saveDisabledRules, "08 03 12 01 78", "", true,
         [](FLMFacade& f) { f.saveDisabledRules(3, {"x"}); }},
        {"updateFilters", M::updateFilters, "08 01 10 AC 02", "0A 02 10 03", false,
         [](FLMFacade& f) { EXPECT_EQ(f.updateFilters(true, 300, false).value().remaining_filters_count(), 3); }},
        {"forceUpdateFiltersByIds", M::forceUpdateFiltersByIds, "0A 01 01 10 0A", "0A 00", false,
         [](FLMFacade& f) { EXPECT_TRUE(f.forceUpdateFiltersByIds({1}, 10).has_value()); }},
        {"updateFiltersByIds", M::updateFiltersByIds, "0A 01 01 10 01 18 0A 20 01", "0A 00", false,
         [](FLMFacade& f) { EXPECT_TRUE(f.updateFiltersByIds({1}, true, 10, true).has_value()); }},
        {"fetchFilterListMetadata", M::fetchFilterListMetadata, "0A 01 75", "0A 03 0A 01 74", false,
         [](FLMFacade& f) { EXPECT_EQ(f.fetchFilterListMetadata("u").title(), "t"); }},
        {"fetchFilterListMetadataWithBody", M::fetchFilterListMetadataWithBody, "0A 01 75", "0A 03 12 01 62", false,
         [](FLMFacade& f) { EXPECT_EQ(f.fetchFilterListMetadataWithBody("u").filter_body(), "b"); }},
        {"liftUpDatabase", M::liftUpDatabase, "", "", true, [](FLMFacade& f) { f.liftUpDatabase(); }},
        {"getAllTags", M::getAllTags, "", "0A 02 08 01", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getAllTags().at(0).id(), 1); }},
        {"getAllGroups", M::getAllGroups, "", "0A 02 08 02", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getAllGroups().at(0).id(), 2); }},
        {"changeLocale", M::changeLocale, "0A 02 64 65", "08 01", false,
         [](FLMFacade& f) { EXPECT_TRUE(f.changeLocale("de")); }},
        {"pullMetadata", M::pullMetadata, "", "0A 03 0A 01 09", false,
         [](FLMFacade& f) { EXPECT_EQ(f.pullMetadata().added_filters(0), 9); }},
        {"updateCustomFilterMetadata", M::updateCustomFilterMetadata, "08 05 12 01 74 18 01", "08 01", false,
         [](FLMFacade& f) { EXPECT_TRUE(f.updateCustomFilterMetadata(5, "t", true)); }},
        {"getDatabasePath", M::getDatabasePath, "", "0A 02 2F 61", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getDatabasePath(), "/a"); }},
        {"getDatabaseVersion", M::getDatabaseVersion, "", "08 03", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getDatabaseVersion(), 3); }},
        {"installCustomFilterFromString", M::installCustomFilterFromString,
         "0A 01 75 10 80 A3 05 18 01 2A 01 62 3A 01 64", "0A 02 08 08", false,
         [](FLMFacade& f) {
             // The nullopt title leaves a gap in the expected request: after field 5 (2A) comes
             // field 7 (3A), with no field 6.
             EXPECT_EQ(f.installCustomFilterFromString("u", 86400, true, false, "b", std::nullopt, "d").id(), 8);
         }},
        {"getActiveRules", M::getActiveRules, "", "0A 03 22 01 61", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getActiveRules().at(0).rules(0), "a"); }},
        {"getActiveRulesRaw", M::getActiveRulesRaw, "", "0A 05 08 01 22 01 61", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getActiveRulesRaw({}).at(0).rules(), "a"); }},
        {"getFilterRulesAsStrings", M::getFilterRulesAsStrings, "0A 01 01", "0A 03 12 01 61", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getFilterRulesAsStrings({1}).at(0).rules(), "a"); }},
        {"saveRulesToFileBlob", M::saveRulesToFileBlob, "08 01 12 02 2F 66", "", true,
         [](FLMFacade& f) { f.saveRulesToFileBlob(1, "/f"); }},
        {"getDisabledRules", M::getDisabledRules, "0A 01 01", "0A 03 12 01 78", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getDisabledRules({1}).at(0).text(), "x"); }},
        {"setProxyMode", M::setProxyMode, "08 02 12 01 70", "", true,
         [](FLMFacade& f) { f.setProxyMode(pb::USE_CUSTOM_PROXY, "p"); }},
        {"getRulesCount", M::getRulesCount, "0A 01 01", "0A 04 08 01 10 05", false,
         [](FLMFacade& f) { EXPECT_EQ(f.getRulesCount({1}).at(0).rules_count(), 5); }},
    };
}

class FacadeOperation : public FakeFrameworkTest, public ::testing::WithParamInterface<OpCase> {
protected:
    // Gives this answer to every call, whatever its method; scripting again replaces it for later
    // calls.
    void script(fake::Answer answer) {
        fake::setCallHandler([answer](int32_t, const std::string&) { return answer; });
    }
    // Creates a facade of its own, so the answer must be scripted before. An exception of another
    // type is not caught here and fails the test.
    void expectThrowsKind(Kind kind, const std::string& text) {
        FLMFacade facade(testing::fakeLibrary(), pb::Configuration());
        try {
            GetParam().invoke(facade);
            ADD_FAILURE() << "no error thrown";
        } catch (const BKOuterError& e) {
            EXPECT_EQ(e.variant().kind, kind);
            EXPECT_EQ(e.message(), text);
            EXPECT_STREQ(e.what(), text.c_str());
        }
    }
    // Wraps a record as the response's error field: tag, length, bytes. For a method with a
    // payload "0A 01 78" becomes "12 03 0A 01 78". The length is written as a single byte, so a
    // record must stay below 128 bytes.
    std::string errorField(const std::string& recordHex) const {
        const std::string record = fromHex(recordHex);
        return toHex(std::string(1, GetParam().emptyResponse ? '\x0A' : '\x12') +
                     std::string(1, static_cast<char>(record.size())) + record);
    }
};

TEST_P(FacadeOperation, SendsItsRequestAndReturnsItsPayload) {
    script(testing::okBytes(fromHex(GetParam().responseHex)));
    {
        // The inner scope destroys the facade, so the count of freed handles below includes its
        // own.
        FLMFacade facade(testing::fakeLibrary(), pb::Configuration());
        GetParam().invoke(facade);
    }
    const auto calls = fake::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, static_cast<int32_t>(GetParam().method));
    // An exact comparison of bytes, so a default value written needlessly fails just as a missing
    // field does.
    EXPECT_EQ(toHex(calls[0].request), normalizedHex(GetParam().requestHex));
    EXPECT_FALSE(calls[0].nullRequestPointer) << "an empty request still gets a valid pointer";
    EXPECT_EQ(fake::stats().handlesFreed, 1);
}

// No record at all is a fault of the interface and gets the facade's own error type. It differs
// from a record with no bytes, which is a valid response.
TEST_P(FacadeOperation, NoRecordIsAFacadeError) {
    fake::Answer none;
    none.noRecord = true;
    script(none);
    FLMFacade facade(testing::fakeLibrary(), pb::Configuration());
    try {
        GetParam().invoke(facade);
        ADD_FAILURE() << "no error thrown";
    } catch (const FLMFacadeException& e) {
        EXPECT_EQ(e.error(), FLMFacadeError::rustResponseAsNullptr);
    }
}

// With the error flag set, the whole answer is the error record itself, not a response that holds
// one in a field.
TEST_P(FacadeOperation, ErrorFlagThrowsTheFrameworkError) {
    pb::BKOuterError record;
    record.set_message("busy");
    record.mutable_database_busy();
    script(testing::errorFlag(record));
    expectThrowsKind(Kind::DatabaseBusy, "busy");
}

TEST_P(FacadeOperation, ErrorFlagWithUndecodableBytesThrowsTheDecodingError) {
    fake::Answer answer;
    answer.isError = true;
    // Field 1 claims 5 bytes and only 1 follows, so the error record is cut short. The caller then
    // gets the decoding error, as there is no framework error to pass on.
    answer.bytes = fromHex("0A 05 61");
    script(answer);
    FLMFacade facade(testing::fakeLibrary(), pb::Configuration());
    EXPECT_THROW(GetParam().invoke(facade), DecodingError);
}

TEST_P(FacadeOperation, UndecodableResponseThrowsTheDecodingError) {
    // Tag 0F is field 1 with wire type 7, which protobuf does not have, so the bytes fail for
    // every response type in the table.
    script(testing::okBytes(fromHex("0F 01")));
    FLMFacade facade(testing::fakeLibrary(), pb::Configuration());
    EXPECT_THROW(GetParam().invoke(facade), DecodingError);
}

// An error field counts by being present, even without content. The first record has the text "x"
// but no kind, and the text gives way to the fixed message; the second is empty, just a tag and
// length 0.
TEST_P(FacadeOperation, EmptyErrorFieldIsErrorVariantIsNil) {
    // The payload is there as well; the error decides.
    script(testing::okBytes(fromHex(GetParam().responseHex + " " + errorField("0A 01 78"))));
    expectThrowsKind(Kind::Other, "Error variant is nil");
    script(testing::okBytes(fromHex(GetParam().responseHex + " " + errorField(""))));
    expectThrowsKind(Kind::Other, "Error variant is nil");
}

// 9A 01 00 adds the Other case, field 19. Both this record and one without a kind come out as
// Kind::Other, so it is the text "x" that tells them apart.
TEST_P(FacadeOperation, ErrorFieldWithKindKeepsItsText) {
    script(testing::okBytes(fromHex(GetParam().responseHex + " " + errorField("0A 01 78 9A 01 00"))));
    expectThrowsKind(Kind::Other, "x");
}

// A null data pointer is told from an answer of no bytes: the latter decodes as an empty response,
// which FacadeAbsentPayload relies on.
TEST_P(FacadeOperation, NullDataWithASizeIsNoData) {
    fake::Answer answer;
    answer.nullData = true;
    script(answer);
    FLMFacade facade(testing::fakeLibrary(), pb::Configuration());
    try {
        GetParam().invoke(facade);
        ADD_FAILURE() << "no error thrown";
    } catch (const FLMFacadeException& e) {
        EXPECT_EQ(e.error(), FLMFacadeError::noDataOnResponse);
    }
}

INSTANTIATE_TEST_SUITE_P(All, FacadeOperation, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return info.param.name; });

// The ids go into a set, so a method listed twice cannot make up for one left out: the size
// reaches kMethodCount only with that many different methods.
TEST(FacadeOperations, CoverAllThirtyMethodIdentifiers) {
    std::set<int32_t> ids;
    for (const auto& op : operations()) ids.insert(static_cast<int32_t>(op.method));
    EXPECT_EQ(ids.size(), static_cast<size_t>(kMethodCount));
}

class FacadeAbsentPayload : public FakeFrameworkTest {
protected:
    void SetUp() override {
        FakeFrameworkTest::SetUp();
        // A default Answer is a success with no bytes, which decodes to a response with every
        // field unset.
        fake::setCallHandler([](int32_t, const std::string&) { return fake::Answer{}; });
    }
};

// Lookups by id and the update operations report an absent payload as nullopt, so a caller can
// tell it from an empty record. The installs, the metadata reads and the database version give a
// default value instead and do not throw.
TEST_F(FacadeAbsentPayload, FollowsEachOperationsRule) {
    FLMFacade f(testing::fakeLibrary(), pb::Configuration());
    EXPECT_FALSE(f.getFullFilterListById(1).has_value());
    EXPECT_FALSE(f.getStoredFilterMetadataById(1).has_value());
    EXPECT_FALSE(f.updateFilters(false, 0, false).has_value());
    EXPECT_FALSE(f.updateFiltersByIds({}, false, 0, false).has_value());
    EXPECT_FALSE(f.forceUpdateFiltersByIds({}, 0).has_value());
    EXPECT_EQ(f.installCustomFilterList("u", false, std::nullopt, std::nullopt), pb::FullFilterList());
    EXPECT_EQ(f.installCustomFilterFromString("u", 0, false, false, "", std::nullopt, std::nullopt),
              pb::FullFilterList());
    EXPECT_EQ(f.pullMetadata(), pb::PullMetadataResult());
    EXPECT_EQ(f.getDatabaseVersion(), 0);
    EXPECT_EQ(f.fetchFilterListMetadata("u"), pb::FilterListMetadata());
}

// 0A 00 is field 1 with length 0, present but empty. It has to come back as a record: the optional
// follows the presence of the field, not its content.
TEST_F(FacadeAbsentPayload, PresentDefaultRecordIsARecord) {
    fake::setCallHandler([](int32_t, const std::string&) { return testing::okBytes(fromHex("0A 00")); });
    FLMFacade f(testing::fakeLibrary(), pb::Configuration());
    EXPECT_EQ(f.getFullFilterListById(1), pb::FullFilterList());
    EXPECT_TRUE(f.getStoredFilterMetadataById(1).has_value());
    EXPECT_TRUE(f.updateFilters(false, 0, false).has_value());
}

// An optional argument keeps the difference between absent and empty. nullopt writes nothing,
// while the empty title in the third call is written as 32 00, field 6 with length 0. The plain
// arguments of that call, empty texts, 0 and false, are defaults and leave no bytes.
TEST_F(FacadeAbsentPayload, OptionalArgumentsAreLeftOutNotSentEmpty) {
    FLMFacade f(testing::fakeLibrary(), pb::Configuration());
    f.installCustomFilterList("u", false, std::nullopt, std::nullopt);
    f.setProxyMode(pb::USE_SYSTEM_PROXY, std::nullopt);
    f.installCustomFilterFromString("", 0, false, false, "", "", std::nullopt);
    const auto calls = fake::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(toHex(calls[0].request), "0A 01 75");
    // The proxy mode is not written either, so it is the enum's zero value; together with the
    // absent address the request is empty.
    EXPECT_EQ(toHex(calls[1].request), "");
    EXPECT_EQ(toHex(calls[2].request), "32 00");
}

// Creating the facade.
class FacadeInit : public FakeFrameworkTest {};

// The call inside the scope shows that the handle is still alive after creation. Freed too early,
// it would count as a call on a dead handle; freed twice, the last count would be 2.
TEST_F(FacadeInit, HandleIsKeptAndFreedOnceOnDestruction) {
    pb::Configuration cfg;
    cfg.set_working_directory("/db");
    {
        FLMFacade facade(testing::fakeLibrary(), cfg);
        facade.liftUpDatabase();
        EXPECT_EQ(fake::stats().callsOnDeadHandles, 0);
        EXPECT_EQ(fake::stats().handlesFreed, 0);
    }
    EXPECT_EQ(fake::stats().handlesCreated, 1);
    EXPECT_EQ(fake::stats().handlesFreed, 1);
    // The framework receives the caller's configuration as its encoded bytes, with nothing added
    // or left out.
    EXPECT_EQ(fake::initConfigurations().at(0), encode(cfg));
}

// A failing creation: what the fake answers, and a check of the exception. The check takes an
// exception_ptr because the exception types differ from case to case.
struct InitFailure {
    std::string name;
    fake::Answer answer;
    std::function<void(const std::exception_ptr&)> check;
};

class FacadeInitFailure : public FakeFrameworkTest, public ::testing::WithParamInterface<InitFailure> {};

// The constructor has to throw, and since creation yielded no handle, nothing may be freed
// afterwards.
TEST_P(FacadeInitFailure, ThrowsAndKeepsNoHandle) {
    const fake::Answer answer = GetParam().answer;
    fake::setInitHandler([answer](const std::string&) { return answer; });
    std::exception_ptr error;
    try {
        FLMFacade facade(testing::fakeLibrary(), pb::Configuration());
    } catch (...) {
        error = std::current_exception();
    }
    // Without an exception the pointer is null, and rethrowing a null exception_ptr in the check
    // is undefined, so the test stops here.
    ASSERT_TRUE(error);
    GetParam().check(error);
    EXPECT_EQ(fake::stats().handlesFreed, 0);
}

fake::Answer answerOf(bool isError, uint8_t kind, const std::string& hex) {
    fake::Answer a;
    a.isError = isError;
    a.kind = kind;
    a.bytes = fromHex(hex);
    return a;
}

fake::Answer noRecord() {
    fake::Answer a;
    a.noRecord = true;
    return a;
}

// Accepts an exception of type E or derived from it, for cases where the type alone matters.
template <class E>
std::function<void(const std::exception_ptr&)> expectType() {
    return [](const std::exception_ptr& p) { EXPECT_THROW(std::rethrow_exception(p), E); };
}

// For framework errors, where kind and text matter as well. Both are captured by value, since the
// returned check runs long after this call has ended.
std::function<void(const std::exception_ptr&)> expectOuter(Kind kind, std::string text) {
    return [kind, text](const std::exception_ptr& p) {
        try {
            std::rethrow_exception(p);
        } catch (const BKOuterError& e) {
            EXPECT_EQ(e.variant().kind, kind);
            EXPECT_EQ(e.message(), text);
        } catch (...) {
            ADD_FAILURE() << "not a BKOuterError";
        }
    };
}

// Creation fails by the error flag or by the kind of the answer. With kind 0 and no flag, 2A 00 is
// still read as an error, DiskFull, and no bytes at all give the error without a variant. In the
// last case 0E is field 1 with wire type 6, which protobuf does not have, so a decoding error is
// thrown.
INSTANTIATE_TEST_SUITE_P(
    All, FacadeInitFailure,
    ::testing::Values(
        InitFailure{"NoRecord", noRecord(), expectType<FLMFacadeException>()},
        InitFailure{"ErrorFlag", answerOf(true, 0, "0A 01 78 92 01 03 0A 01 79"),
                    expectOuter(Kind::InvalidConfiguration, "x")},
        InitFailure{"WrongKindWithoutErrorFlag", answerOf(false, 0, "0A 01 78 2A 00"), expectOuter(Kind::DiskFull, "x")},
        InitFailure{"WrongKindEmptyBytes", answerOf(false, 0, ""), expectOuter(Kind::Other, "Error variant is nil")},
        InitFailure{"UndecodableError", answerOf(true, 0, "0E"), expectType<DecodingError>()}),
    [](const auto& info) { return info.param.name; });

class FacadeDefaultConfiguration : public FakeFrameworkTest {};

TEST_F(FacadeDefaultConfiguration, DecodesTheFrameworkDefaults) {
    // 20 is the tag of field 4 as a varint, and 2A is 42.
    fake::setDefaultConfigurationHandler([] { return answerOf(false, 7, "20 2A"); });
    EXPECT_EQ(FLMFacade::defaultConfiguration(testing::fakeLibrary()).default_filter_list_expires_period_sec(), 42);
}

// Four failures in turn: no record, an error record with a text but no kind, an error record that
// cannot be decoded, and an answer without the error flag whose field claims 5 bytes and has none.
// Each handler replaces the one before, so each expectation must directly follow its handler.
TEST_F(FacadeDefaultConfiguration, FailuresThrow) {
    const auto lib = testing::fakeLibrary();
    fake::setDefaultConfigurationHandler([] { return noRecord(); });
    EXPECT_THROW(FLMFacade::defaultConfiguration(lib), FLMFacadeException);
    fake::setDefaultConfigurationHandler([] { return answerOf(true, 0, "0A 01 78"); });
    EXPECT_THROW(FLMFacade::defaultConfiguration(lib), BKOuterError);
    fake::setDefaultConfigurationHandler([] { return answerOf(true, 0, "0F"); });
    EXPECT_THROW(FLMFacade::defaultConfiguration(lib), DecodingError);
    fake::setDefaultConfigurationHandler([] { return answerOf(false, 0, "0A 05"); });
    EXPECT_THROW(FLMFacade::defaultConfiguration(lib), DecodingError);
}

// Loading reports a missing file by its own exception type, before there is a facade. Of the
// default path only the file name and its folder "lib" are checked, so the test holds wherever the
// program lies.
TEST(FrameworkLibraryLoad, MissingLibraryIsAClearError) {
    EXPECT_THROW(FrameworkLibrary::load("/nonexistent/libnothing.so"), FrameworkLoadError);
    EXPECT_EQ(FrameworkLibrary::defaultPath().filename(), kFrameworkLibraryFileName);
    EXPECT_EQ(FrameworkLibrary::defaultPath().parent_path().filename(), "lib");
}

}  // namespace
}  // namespace tessiva::flm
