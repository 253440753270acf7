#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessiva::testing {

// Tests that run browsers print so much that a log kept only at its start and end loses
// where they failed: each failure is told again, briefly, as its test ends.
class FailureRecap final : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::string message = result.message();
        if (message.size() > 400) message = message.substr(0, 400) + "…";
        failures_.push_back(std::string(result.file_name() ? result.file_name() : "?") + ":" +
                            std::to_string(result.line_number()) + ": " + message);
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (failures_.empty()) return;
        std::printf("[ RECAP    ] %s.%s failed at:\n", test.test_suite_name(), test.name());
        for (const auto& failure : failures_) std::printf("%s\n", failure.c_str());
        std::fflush(stdout);
        failures_.clear();
    }

private:
    std::vector<std::string> failures_;
};

// Adds the recap to the test program; returns true so that a file can do it as it loads.
inline bool recapFailuresAtTheEnd() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap);
    return true;
}

}  // namespace tessiva::testing
