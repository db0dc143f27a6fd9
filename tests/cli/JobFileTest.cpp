/*
 * Feeds JSON text to parseJobFile and checks both outcomes. A refused text must return false, give
 * the exact message and leave the caller's JobFile as it was; an accepted one must fill the
 * JobFile and leave the error string alone. The helpers at the top build job files around the one
 * member or job under test, so a row shows just what differs. The last test pins how numbers
 * outside the integer ranges are converted.
 */
#include "cli/JobFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using twk::cli::JobFile;
using twk::cli::parseJobFile;

namespace {

// A file of one building job named "a", with `top` members added before "jobs".
std::string oneJob(const std::string& top = "", const std::string& job = R"({"type":"building","name":"a"})") {
    // Both arguments are spliced in as raw JSON. top is given without a trailing comma, which is
    // added here when it is not empty. job may hold several objects separated by commas, which is
    // how the tests make files of two or more jobs.
    return "{" + top + (top.empty() ? "" : ",") + R"("outputRoot":"out","jobs":[)" + job + "]}";
}

// The names j0, j1 and so on are all different, so a large count meets the job limit and not the
// duplicate name rule.
std::string jobsOfCount(std::size_t count) {
    std::string jobs;
    for (std::size_t i = 0; i < count; ++i) {
        jobs += (i ? "," : "") + std::string(R"({"type":"texture","name":"j)") + std::to_string(i) + "\"}";
    }
    return R"({"outputRoot":"o","jobs":[)" + jobs + "]}";
}

JobFile parsedOk(const std::string& text) {
    JobFile file;
    // The preset text proves that a successful parse does not write to error, not even to clear
    // it.
    std::string error = "untouched";
    EXPECT_TRUE(parseJobFile(text, file, error)) << text << ": " << error;
    EXPECT_EQ(error, "untouched");
    return file;
}

} // namespace

TEST(JobFile, RefusalsNameTheFirstFault) {
    const std::string nameRule = ": name must be 1-64 chars of letters, digits, '.', '_' or '-'";
    // The rows also fix the order of the checks: outputRoot is judged before the jobs, so
    // "jobs":[1] beside a bad root still reports the root. Version 4294967297 is 2^32 + 1 and
    // would pass as 1 if cut to 32 bits, while 0.5 truncates to 0 and is refused. A job whose name
    // fails the rule is reported by its index, since there is no usable name to show; type, engine
    // and file faults use the name.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"not json", "invalid job file: unexpected character at offset 0"},
        {"[]", "job file must be a JSON object"},
        {oneJob(R"("version":2)"), "unsupported job file version"},
        {oneJob(R"("version":0)"), "unsupported job file version"},
        {oneJob(R"("version":0.5)"), "unsupported job file version"},
        {oneJob(R"("version":4294967297)"), "unsupported job file version"},
        {oneJob(R"("version":1e300)"), "unsupported job file version"},
        {oneJob(R"("version":-1e300)"), "unsupported job file version"},
        {oneJob(R"("device":"GPU")"), "bad device 'GPU' (cpu|gpu|hybrid|auto)"},
        {R"({"jobs":[{"type":"building","name":"a"}]})", "outputRoot is missing or unsafe"},
        {R"({"outputRoot":"","jobs":[{"type":"building","name":"a"}]})", "outputRoot is missing or unsafe"},
        {R"({"outputRoot":"x/../y","jobs":[1]})", "outputRoot is missing or unsafe"},
        {R"({"outputRoot":"x\\..\\y","jobs":[1]})", "outputRoot is missing or unsafe"},
        {R"({"outputRoot":5,"jobs":[1]})", "outputRoot is missing or unsafe"},
        {R"({"outputRoot":"o"})", "no jobs"},
        {R"({"outputRoot":"o","jobs":[]})", "no jobs"},
        {R"({"outputRoot":"o","jobs":{}})", "no jobs"},
        {jobsOfCount(10001), "too many jobs (max 10000)"},
        {oneJob("", "5"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building"})"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building","name":".."})"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building","name":"."})"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building","name":"a b"})"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building","name":"a/b"})"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building","name":"\u00e9"})"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building","name":")" + std::string(65, 'x') + "\"}"), "job 0" + nameRule},
        {oneJob("", R"({"type":"building","name":"ok"},{"name":7})"), "job 1" + nameRule},
        // The name is recorded before the type is looked at.
        {oneJob("", R"({"type":"building","name":"a"},{"type":"zzz","name":"a"})"), "job 1: duplicate name 'a'"},
        {oneJob("", R"({"type":"Building","name":"a"})"), "job 'a': unknown type 'Building'"},
        {oneJob("", R"({"type":"texture","name":"a","engine":"unity"})"), "job 'a': unknown engine 'unity'"},
        {oneJob("", R"({"type":"graph","name":"g"})"), "job 'g': graph jobs need a 'file'"},
        {oneJob("", R"({"type":"graph","name":"g","file":""})"), "job 'g': graph jobs need a 'file'"},
        // Only the first faulty job is reported.
        {oneJob("", R"({"type":"x","name":"a"},{"name":""})"), "job 'a': unknown type 'x'"},
    };
    for (const auto& c : cases) {
        JobFile file;
        // Filled in beforehand to show that a refusal leaves the output as it was. In the row
        // where job 0 is valid and job 1 is not, the valid job must not show up in file.jobs
        // either.
        file.outputRoot = "kept";
        std::string error = "old text";
        // The text is cut to 120 characters because the row with 10001 jobs would flood the
        // failure message.
        EXPECT_FALSE(parseJobFile(c.text, file, error)) << c.text.substr(0, 120);
        EXPECT_EQ(error, c.error) << c.text.substr(0, 120);
        EXPECT_EQ(file.outputRoot, "kept");
        EXPECT_TRUE(file.jobs.empty());
    }
}

TEST(JobFile, AcceptsWhatTheRulesAllow) {
    // Versions whose whole part is 1, or that are not numbers at all.
    for (const char* top : {"", R"("version":1.9)", R"("version":"2")", R"("version":1)"}) {
        parsedOk(oneJob(top));
    }
    EXPECT_EQ(parsedOk(oneJob(R"("device":"gpu","stopOnError":true)")).device, twk::ComputeMode::Gpu);
    // A device of the wrong JSON type falls back to Auto, whereas a string that is not a known
    // device is refused, as the row with 'GPU' shows.
    EXPECT_EQ(parsedOk(oneJob(R"("device":7,"stopOnError":1)")).device, twk::ComputeMode::Auto);
    EXPECT_FALSE(parsedOk(oneJob(R"("stopOnError":1)")).stopOnError);
    EXPECT_EQ(parsedOk(R"({"outputRoot":"/abs/root","jobs":[{"type":"building","name":"a"}]})").outputRoot,
              "/abs/root");
    // 10000 is the largest accepted count; the refusal table has 10001.
    EXPECT_EQ(parsedOk(jobsOfCount(10000)).jobs.size(), 10000u);

    // 64 characters is the longest name allowed. "A" and "a" may stand side by side, so duplicates
    // are compared with letter case. A building job may carry a file, which is stored although the
    // type does not need it.
    const JobFile names = parsedOk(oneJob("", R"({"type":"building","name":")" + std::string(64, 'x') +
                                                  R"("},{"type":"building","name":"A"},{"type":"building","name":"a"},)"
                                                  R"({"type":"building","name":"Az09._-","file":"ignored.twkgraph"})"));
    ASSERT_EQ(names.jobs.size(), 4u);
    EXPECT_EQ(names.jobs[3].file, "ignored.twkgraph");

    // Defaults, and keys of another JSON type taking them; unknown keys are ignored.
    const JobFile defaults = parsedOk(oneJob(
        R"("extra":[1,2])", R"({"type":"texture","name":"a","preset":3,"width":"9","seed":null,"overwrite":1,"x":0})"));
    // The parsed file needs a variable of its own: job refers into its vector and would dangle if
    // taken straight from the temporary that parsedOk returns.
    const twk::cli::BatchJob& job = defaults.jobs.front();
    EXPECT_EQ(job.type, "texture");
    EXPECT_EQ(job.preset, "");
    EXPECT_EQ(job.engine, "generic");
    // -1 is the default for each size, whether the key is absent, as for length and height, or has
    // the wrong type, as the string "9" for width.
    EXPECT_EQ(job.width, -1.0f);
    EXPECT_EQ(job.length, -1.0f);
    EXPECT_EQ(job.height, -1.0f);
    EXPECT_EQ(job.resolution, 1024);
    EXPECT_EQ(job.seed, -1);
    EXPECT_FALSE(job.overwrite);
    EXPECT_EQ(defaults.device, twk::ComputeMode::Auto);
    EXPECT_FALSE(defaults.stopOnError);

    const JobFile full = parsedOk(oneJob(
        R"("device":"hybrid")", R"({"type":"building","name":"b","preset":"garage","engine":"fs25","width":24.5,)"
                                R"("length":1e300,"height":-2,"resolution":16.9,"seed":7,"overwrite":true})"));
    const twk::cli::BatchJob& b = full.jobs.front();
    EXPECT_EQ(b.preset, "garage");
    EXPECT_EQ(b.engine, "fs25");
    EXPECT_EQ(b.width, 24.5f);
    // 1e300 does not fit a float and becomes infinity rather than the largest float. Sizes are not
    // range checked here either, so the height of -2 comes through.
    EXPECT_EQ(b.length, std::numeric_limits<float>::infinity());
    EXPECT_EQ(b.height, -2.0f);
    EXPECT_EQ(b.resolution, 16);
    EXPECT_EQ(b.seed, 7);
    EXPECT_TRUE(b.overwrite);
    EXPECT_EQ(full.device, twk::ComputeMode::Hybrid);
}

TEST(JobFile, NumbersSaturateInsteadOfWrapping) {
    constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
    constexpr auto i32min = std::numeric_limits<std::int32_t>::min();
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    // Each value is parsed as both resolution and seed, so one row shows the 32-bit and the 64-bit
    // limit. Fractions are cut towards zero: -2.9 gives -2, not -3. 4294967299 is 2^32 + 3 and
    // would wrap to 3 in 32 bits, but must give the int32 maximum, while the seed holds it
    // exactly. 9.3e18 lies just above the int64 maximum of about 9.22e18.
    const struct {
        const char* value;
        std::int32_t resolution;
        std::int64_t seed;
    } cases[] = {
        {"16.9", 16, 16},
        {"-2.9", -2, -2},
        {"4294967299", i32max, 4294967299},
        {"2147483648", i32max, 2147483648},
        {"-2147483649", i32min, -2147483649},
        {"1e300", i32max, i64max},
        {"-1e300", i32min, i64min},
        {"9.3e18", i32max, i64max},
    };
    for (const auto& c : cases) {
        const std::string job =
            std::string(R"({"type":"texture","name":"a","resolution":)") + c.value + R"(,"seed":)" + c.value + "}";
        const JobFile file = parsedOk(oneJob("", job));
        EXPECT_EQ(file.jobs.front().resolution, c.resolution) << c.value;
        EXPECT_EQ(file.jobs.front().seed, c.seed) << c.value;
    }
    // 1e300 as a seed reaches the generators as the low 32 bits of the largest int64.
    EXPECT_EQ(static_cast<std::uint32_t>(twk::cli::saturatedInt64(1e300)), 4294967295u);
    // JSON has no literal for NaN, so the converter is called directly. NaN fails every range
    // comparison and casting it to an integer is undefined, so it needs a result of its own, 0.
    EXPECT_EQ(twk::cli::saturatedInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}
