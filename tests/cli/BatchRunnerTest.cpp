/*
 * Drives the batch runner with fake job kinds in place of the real building, texture and graph
 * ones, and checks its report, its progress calls and what the jobs were handed. fileOf builds a
 * job list, run clears the shared `seen` log and starts the batch, and fakeJob appends to that log
 * and then picks its outcome from the job's name. The log and flagToSet are shared by the whole
 * file, so a test with a job named "cancels" has to point flagToSet at its own flag first.
 */
#include "cli/BatchRunner.h"
#include "cli/BatchRunnerInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using twk::cli::BatchJob;
using twk::cli::BatchReport;
using twk::cli::JobFile;
using twk::cli::JobResult;
namespace fs = std::filesystem;

namespace {

// What the fake job kinds saw, and what they do: by job name.
struct Seen {
    std::string name;
    std::int64_t seed;
    std::string folder;
};
std::vector<Seen> seen;
std::atomic<bool>* flagToSet = nullptr;

bool fakeJob(const BatchJob& job, std::int64_t seed, const fs::path& folder, twk::ComputeMode, JobResult& result) {
    // Logged before the outcome is chosen, so jobs that throw are counted in `seen` too.
    seen.push_back({job.name, seed, folder.string()});
    if (job.name == "throws-std") throw std::runtime_error("boom");
    // An int does not derive from std::exception and has no what(), so the runner can report it
    // just as "exception: unknown".
    if (job.name == "throws-int") throw 42;
    if (job.name == "cancels") flagToSet->store(true);
    if (job.name == "fails") {
        result.error = "failed on purpose";
        return false;
    }
    result.output = folder.string();
    return true;
}

bool fakeGraphJob(const BatchJob& job, const fs::path& folder, twk::ComputeMode mode, const std::atomic<bool>*,
                  JobResult& result) {
    // A graph runner is handed no seed; -7 merely fills the log's field and is not checked.
    return fakeJob(job, -7, folder, mode, result);
}

JobFile fileOf(std::vector<std::tuple<std::string, std::string, std::int64_t>> jobs) {
    JobFile file;
    file.outputRoot = "root/";
    for (auto& [type, name, seed] : jobs) {
        BatchJob job;
        job.type = type;
        job.name = name;
        job.seed = seed;
        file.jobs.push_back(job);
    }
    return file;
}

using Calls = std::vector<std::tuple<int, int, std::string>>;

// Clears `seen` but not `calls`, so a test that runs twice with the same `calls` clears it in
// between. A null `cancel` means a run without a cancel flag.
BatchReport run(const JobFile& file, Calls& calls, const std::atomic<bool>* cancel = nullptr) {
    seen.clear();
    twk::cli::detail::JobRunners runners;
    runners.building = fakeJob;
    runners.texture = fakeJob;
    runners.graph = fakeGraphJob;
    return twk::cli::detail::runBatchWith(
        file, cancel, [&calls](int i, int n, const std::string& name) { calls.emplace_back(i, n, name); }, runners);
}

} // namespace

TEST(BatchRunner, EveryEscapingExceptionFailsOnlyItsJob) {
    Calls calls;
    const BatchReport report = run(fileOf({{"building", "throws-std", 3},
                                           {"texture", "throws-int", 0},
                                           {"graph", "fine", -1},
                                           {"building", "last", -1}}),
                                   calls);
    ASSERT_EQ(report.results.size(), 4u);
    EXPECT_EQ(report.results[0].error, "exception: boom");
    EXPECT_EQ(report.results[1].error, "exception: unknown");
    EXPECT_FALSE(report.results[0].ok);
    EXPECT_FALSE(report.results[1].ok);
    EXPECT_TRUE(report.results[2].ok);
    EXPECT_EQ(report.results[2].type, "graph");
    EXPECT_TRUE(report.results[3].ok);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.cancelled);
    // Progress counts from 0 as a job starts, and a closing call (4, 4, "") follows the last job
    // although two of them failed.
    EXPECT_EQ(calls, (Calls{{0, 4, "throws-std"}, {1, 4, "throws-int"}, {2, 4, "fine"}, {3, 4, "last"}, {4, 4, ""}}));

    // A seed of 0 or above is the job's own; a negative one is the 1-based position. The
    // folder is the root joined with the name, without a doubled separator.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].seed, 3);
    EXPECT_EQ(seen[1].seed, 0);
    // The fourth job asked for -1 at index 3, so its seed becomes 4.
    EXPECT_EQ(seen[3].seed, 4);
    EXPECT_EQ(seen[3].folder, "root/last");
    EXPECT_EQ(report.results[3].output, "root/last");
}

TEST(BatchRunner, CancelAndStopOnError) {
    std::atomic<bool> cancel{false};
    flagToSet = &cancel;
    Calls calls;
    BatchReport report =
        run(fileOf({{"building", "cancels", -1}, {"building", "b", -1}, {"texture", "c", -1}}), calls, &cancel);
    // The job that set the flag finishes; none starts after it, and no final progress call.
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_TRUE(report.results[0].ok);
    EXPECT_EQ(calls, (Calls{{0, 3, "cancels"}}));

    // A flag set before the run: nothing starts.
    calls.clear();
    // The flag is still true from the first run; nothing resets it.
    report = run(fileOf({{"building", "a", -1}}), calls, &cancel);
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(report.results.empty());
    EXPECT_TRUE(calls.empty());

    JobFile stopping = fileOf({{"building", "ok", -1}, {"building", "fails", -1}, {"building", "never", -1}});
    stopping.stopOnError = true;
    calls.clear();
    report = run(stopping, calls);
    ASSERT_EQ(report.results.size(), 2u);
    EXPECT_EQ(report.results[1].error, "failed on purpose");
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.cancelled);
    // Unlike cancelling, stopping on an error still makes the closing call, and it gives the full
    // count of 3 although two jobs ran.
    EXPECT_EQ(calls.back(), (std::tuple<int, int, std::string>{3, 3, ""}));
}
