/*
 * Runs builds in this process and a probe program in another over the same folder. The first test
 * checks that a lookup sees one whole build while others replace it, the second that the probe
 * rebuilds from the stored text when the schema differs, and the third that a build waits for a
 * lock held elsewhere. The probe reports in lines of text, so reading a line also serves to wait
 * until it has got that far.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "engine/EngineMeta.h"
#include "engine/WebExtension.h"
#include "engine/tests/ChildProcess.h"
#include "engine/ConverterRuleParser.h"
#include "testsupport/TempDir.h"

namespace tessiva::engine {
namespace {

using testing::ChildProcess;

constexpr int kRulesPerBuild = 12;

// Every rule of build k names k, and the builds differ in record sizes, so an answer
// that mixed two builds' files would show.
std::string generation(int k) {
    // The number k stands in each selector and in the scriptlet's argument. The tail has k % 7
    // letters, so neighbouring builds differ in length: build 6 adds six and build 7 none.
    std::string text;
    for (int i = 0; i < kRulesPerBuild; ++i)
        text += "gen.test##.g" + std::to_string(k) + "-r" + std::to_string(i) + std::string(k % 7, 'x') + "\n";
    text += "gen.test#%#//scriptlet('gen', '" + std::to_string(k) + "')\n";
    return text;
}

TEST(TwoProcesses, ProbeOnlySeesWholeBuildsWhileMainRebuilds) {
    tessiva::testing::TempDir dir("engine-two-process");
    auto parser = std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15);
    WebExtension builder(dir.path(), parser);
    // Build 0 exists before the probe starts, so even its first answer must not be null.
    builder.buildFilterEngine(generation(0));

    ChildProcess probe({TESSIVA_ENGINE_PROBE, "lookup", dir.path(), "https://gen.test/page", "", "3000"});
    std::string line;
    ASSERT_TRUE(probe.readLine(line));

    constexpr int kBuilds = 40;
    // The builds run on a thread of their own so that this one can read answers meanwhile. From
    // here until the join only that thread uses the builder.
    std::thread rebuilds([&] {
        for (int k = 1; k <= kBuilds; ++k) builder.buildFilterEngine(generation(k));
    });

    int lastGeneration = -1;
    double lastStamp = 0;
    std::set<int> seen;
    int answers = 0;
    // The first line has been read already, so the test of the stream comes at the end; the loop
    // stops when the probe has no more lines.
    do {
        ++answers;
        auto answer = nlohmann::json::parse(line);
        ASSERT_FALSE(answer.is_null()) << "answer " << answers;
        ASSERT_EQ(answer["scriptlets"].size(), 1u) << line;
        // The scriptlet says which build answered, and the selectors below must all name the same
        // one.
        int k = std::stoi(answer["scriptlets"][0]["args"][0].get<std::string>());
        ASSERT_EQ(answer["css"].size(), static_cast<std::size_t>(kRulesPerBuild)) << line;
        for (int i = 0; i < kRulesPerBuild; ++i) {
            ASSERT_EQ(answer["css"][i].get<std::string>(),
                      ".g" + std::to_string(k) + "-r" + std::to_string(i) + std::string(k % 7, 'x'))
                << line;
        }
        double stamp = answer["engineTimestamp"].get<double>();
        // The probe may skip builds but must not go back to an older one.
        EXPECT_GE(k, lastGeneration);
        EXPECT_GE(stamp, lastStamp);
        EXPECT_EQ(k == lastGeneration, stamp == lastStamp) << "a new stamp must come with a new build";
        lastGeneration = k;
        lastStamp = stamp;
        seen.insert(k);
    } while (probe.readLine(line));
    rebuilds.join();
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_EQ(answers, 3000);
    // With fewer than two builds seen, the lookups would not have overlapped a rebuild and the
    // checks above would prove little.
    EXPECT_GE(seen.size(), 2u) << "the probe never saw a rebuild";
}

TEST(TwoProcesses, ProbeRebuildsAnotherSchemaFromTheKeptText) {
    tessiva::testing::TempDir dir("engine-two-process-schema");
    WebExtension builder(dir.path(), std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15));
    builder.buildFilterEngine(generation(3));
    auto metaPath = dir / ".webext" / Schema::ENGINE_META_FILE_NAME;
    EngineMeta old = EngineMeta::read(metaPath, nullptr);
    // Keeps the stamp and changes only the schema number, so nothing but that number marks the
    // build as foreign, and the new stamp can be compared with the old one.
    EngineMeta::write({old.timestamp, 0}, metaPath, nullptr);

    ChildProcess probe({TESSIVA_ENGINE_PROBE, "lookup", dir.path(), "https://gen.test/"});
    std::string line;
    ASSERT_TRUE(probe.readLine(line));
    // The probe has ended before its files are examined, so they can no longer change.
    EXPECT_EQ(probe.wait(), 0);
    auto answer = nlohmann::json::parse(line);
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["css"].size(), static_cast<std::size_t>(kRulesPerBuild));
    EngineMeta rebuilt = EngineMeta::read(metaPath, nullptr);
    EXPECT_EQ(rebuilt.schemaVersion, Schema::VERSION);
    EXPECT_GT(rebuilt.timestamp, old.timestamp);
    EXPECT_FALSE(std::filesystem::exists(dir / ".webext" / Schema::MIGRATION_MARKER_FILE_NAME));
}

TEST(TwoProcesses, BuildWaitsForTheLockHeldByAnotherProcess) {
    tessiva::testing::TempDir dir("engine-two-process-lock");
    WebExtension builder(dir.path(), std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15));
    ChildProcess holder({TESSIVA_ENGINE_PROBE, "hold", dir.path()});
    std::string line;
    // The build may start only after this line, which tells that the probe has the lock; otherwise
    // the build could take it first.
    ASSERT_TRUE(holder.readLine(line));
    std::atomic<bool> built{false};
    std::thread build([&] {
        builder.buildFilterEngine(generation(1));
        built = true;
    });
    // The build cannot finish while the other process holds the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A slow start of the build thread cannot make this fail, as the flag would still be false.
    EXPECT_FALSE(built.load());
    EXPECT_FALSE(std::filesystem::exists(dir / ".webext" / Schema::ENGINE_META_FILE_NAME));
    // The probe holds the lock until its input closes. Joining the build thread before this would
    // wait for ever.
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0);
    build.join();
    EXPECT_TRUE(built.load());
}

}  // namespace
}  // namespace tessiva::engine
