/*
 * Loads the fake framework library, builds the answers it gives, and checks that its memory was
 * returned. The ok and error helpers encode a message into an Answer that a test hands to the
 * fake. The fixture resets the fake's counters before a test and compares them after it.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "flm/client/FrameworkLibrary.h"
#include "flm/client/tests/fake/FakeFramework.h"
#include "flm/schema/Codec.h"

namespace tessiva::flm::testing {

inline FrameworkLibrary fakeLibrary() { return FrameworkLibrary::load(TESSIVA_FAKE_FLM_PATH); }

inline fake::Answer okBytes(std::string bytes) {
    fake::Answer a;
    a.bytes = std::move(bytes);
    return a;
}

inline fake::Answer ok(const google::protobuf::MessageLite& message) { return okBytes(encode(message)); }

inline fake::Answer errorFlag(const filter_list_manager::BKOuterError& record) {
    fake::Answer a;
    a.isError = true;
    a.bytes = encode(record);
    return a;
}

inline filter_list_manager::BKOuterError errorRecord(const std::string& text) {
    filter_list_manager::BKOuterError e;
    e.set_message(text);
    // Selects the kind of error by making an empty submessage present; the text alone would leave
    // the kind unset.
    e.mutable_other();
    return e;
}

// Resets the fake before each test and checks afterwards that every record the fake
// handed out came back exactly once.
class FakeFrameworkTest : public ::testing::Test {
protected:
    // A derived fixture with its own SetUp has to call this one, or counts from an earlier test
    // would enter the balance.
    void SetUp() override { fake::reset(); }
    void TearDown() override { expectRecordsBalanced(); }

    static void expectRecordsBalanced() {
        const auto s = fake::stats();
        EXPECT_EQ(s.recordsAllocated, s.recordsFreed) << "a record was not released";
        EXPECT_EQ(s.foreignFrees, 0) << "a record was released twice";
        EXPECT_EQ(s.foreignHandleFrees, 0) << "a handle was released twice";
    }
};

}  // namespace tessiva::flm::testing
