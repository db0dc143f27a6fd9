#include "graph/GraphExecute.h"

#include "graph/GraphCache.h"
#include "graph/GraphExecuteInternal.h"
#include "graph/GraphText.h"
#include "tests/graph/GraphTestSupport.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <tuple>

using namespace twk::graph;
using twk::test::makeGraph;
using twk::test::setParam;

namespace {

using Call = std::tuple<int, int, std::string>;

RunOptions withCache(GraphCache& cache, twk::ComputeMode mode = twk::ComputeMode::Cpu) {
    RunOptions o;
    o.computeMode = mode;
    o.cache = &cache;
    return o;
}

// Node 1 geo.cube and node 2 geo.array with their defaults, linked 1 -> 2.
Graph cubeIntoArray() { return makeGraph({"geo.cube", "geo.array"}, {{1, 0, 2, 0}}); }

} // namespace

TEST(GraphExecute, HashAppendEndsEveryTextWithAMarkByte) {
    EXPECT_EQ(hashAppend(kCacheKeyStart, "abc"), 0xbc583eba50b47d66ull);
    EXPECT_EQ(hashAppend(kCacheKeyStart, ""), 0x44bd24d473ccebb4ull);
    EXPECT_NE(hashAppend(hashAppend(kCacheKeyStart, "ab"), "c"), hashAppend(hashAppend(kCacheKeyStart, "a"), "bc"));
}

// The keys' own printing of "%f" against to_chars, the reference: the usual numbers, exact
// ties between two millionths (m / 128 for odd m), the edges of the fast path's range, and
// random doubles of every size.
TEST(GraphExecute, FixedSixMatchesToChars) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  12.5,
                                  0.1,
                                  1e-7,
                                  -1e-9,
                                  5e-7,
                                  4.9e-7,
                                  1e-300,
                                  -4.9e-324,
                                  999999999999.9,
                                  1e12,
                                  -1e12,
                                  1e15,
                                  1e308,
                                  0.3,
                                  2.8108166940478263,
                                  40.020000000000003,
                                  -20.02,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (int m = -4001; m <= 4001; m += 2) values.push_back(m / 128.0);
    for (int m = 1; m < 2000; m += 2) values.push_back(m / 2097152.0 + 1e6); // ties above a million too
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(std::bit_cast<double>(rng()));
        values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 90)));
    }
    for (const double v : values) {
        char want[400];
        const auto end = std::to_chars(want, want + sizeof want, v, std::chars_format::fixed, 6).ptr;
        EXPECT_EQ(fixedSixText(v), std::string(want, end)) << std::bit_cast<std::uint64_t>(v);
    }
}

TEST(GraphCache, KeysCoverTypeModeParametersAndSources) {
    GraphCache cache;
    Graph g = cubeIntoArray();
    ExecResult first = executeGraph(g, withCache(cache));
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.results.at(1).status, NodeStatus::Ok);
    EXPECT_EQ(first.results.at(2).status, NodeStatus::Ok);
    EXPECT_EQ(first.results.at(1).cacheKey, 0x12c79ae295076da6ull);
    EXPECT_EQ(first.results.at(2).cacheKey, 0xce3986e4905d7019ull);

    ExecResult second = executeGraph(g, withCache(cache));
    ASSERT_TRUE(second.ok);
    for (std::int32_t id : {1, 2}) {
        EXPECT_EQ(second.results.at(id).status, NodeStatus::Cached) << id;
        EXPECT_EQ(second.results.at(id).ms, 0.0) << id;
        EXPECT_EQ(second.results.at(id).cacheKey, first.results.at(id).cacheKey) << id;
    }
    EXPECT_EQ(cache.hits, 2u);
    EXPECT_EQ(cache.misses, 2u);
    // The cached list is the very one the first run made: nothing was copied.
    EXPECT_EQ(second.results.at(2).outputs.at("geometry").geometry,
              first.results.at(2).outputs.at("geometry").geometry);

    GraphCache gpuCache;
    ExecResult gpu = executeGraph(g, withCache(gpuCache, twk::ComputeMode::Gpu));
    EXPECT_EQ(gpu.results.at(1).cacheKey, 0xc01347bbbfa3c08aull);
    EXPECT_EQ(gpu.results.at(2).cacheKey, 0xca4a328a1892afc6ull);

    // Values that agree in six decimals share a key; a real change re-runs that node and what
    // lies behind it, and nothing else (node 3 is an independent branch).
    g.addNode("geo.sphere", 0, 0);
    setParam(g, 1, "sx", 2.0000004);
    ExecResult close = executeGraph(g, withCache(cache));
    EXPECT_EQ(close.results.at(1).cacheKey, 0x12c79ae295076da6ull);
    EXPECT_EQ(close.results.at(2).status, NodeStatus::Cached);
    setParam(g, 1, "sx", 3);
    ExecResult changed = executeGraph(g, withCache(cache));
    EXPECT_EQ(changed.results.at(1).cacheKey, 0x37fa91ad1ce44ff7ull);
    EXPECT_EQ(changed.results.at(2).cacheKey, 0x7145e55f31d20fc0ull);
    EXPECT_EQ(changed.results.at(1).status, NodeStatus::Ok);
    EXPECT_EQ(changed.results.at(2).status, NodeStatus::Ok);
    EXPECT_EQ(changed.results.at(3).status, NodeStatus::Cached);

    // Entries the type does not declare count too.
    setParam(g, 1, "sx", 2);
    setParam(g, 1, "pins", 2);
    EXPECT_EQ(executeGraph(g, RunOptions{}).results.at(1).cacheKey, 0x4ffb0c06123df049ull);
}

TEST(GraphCache, EqualNodesShareAnEntryAndSideEffectNodesAlwaysRun) {
    twk::test::ScratchDir dir;
    GraphCache cache;
    Graph g = makeGraph({"geo.cube", "geo.cube", "geo.export"}, {{2, 0, 3, 0}});
    g.findNode(2)->x = 300; // the position is not part of the key
    setParam(g, 3, "folder", 0, dir.str());
    setParam(g, 3, "overwrite", 1);
    ExecResult first = executeGraph(g, withCache(cache));
    ASSERT_TRUE(first.ok) << first.results.at(3).message;
    EXPECT_EQ(first.results.at(1).status, NodeStatus::Ok);
    EXPECT_EQ(first.results.at(2).status, NodeStatus::Cached);
    EXPECT_EQ(first.results.at(3).status, NodeStatus::Ok);
    EXPECT_EQ(cache.hits, 1u);
    EXPECT_EQ(cache.misses, 1u);
    ExecResult second = executeGraph(g, withCache(cache));
    EXPECT_EQ(second.results.at(3).status, NodeStatus::Ok);
    EXPECT_EQ(second.results.at(3).cacheKey, first.results.at(3).cacheKey);
    EXPECT_EQ(cache.hits, 3u);
    EXPECT_EQ(cache.misses, 1u);
    EXPECT_EQ(cache.size(), 1u);
}

// Noise into a gradient map at 256 x 256, with the noise's seed.
Graph noiseToGradient(int seed) {
    Graph g = makeGraph({"mat.noise", "mat.gradient"}, {{1, 0, 2, 0}});
    setParam(g, 1, "resolution", 256);
    setParam(g, 1, "seed", seed);
    return g;
}

TEST(GraphCache, ChangedSeedRunsStayWithinTheCacheBudgetAndKeepTheLastRun) {
    const ExecResult probe = executeGraph(noiseToGradient(1), RunOptions{});
    ASSERT_TRUE(probe.ok);
    const std::uint64_t image = imageBytes(*probe.results.at(1).outputs.at("image").image);
    GraphCache cache;
    EXPECT_EQ(cache.byteBudget(), kDefaultCacheBudget);
    EXPECT_EQ(kDefaultCacheBudget, 2ull << 30);
    cache.setByteBudget(5 * image); // two runs and a half of the 13
    for (int seed = 1; seed <= 13; ++seed) {
        SCOPED_TRACE(seed);
        const ExecResult r = executeGraph(noiseToGradient(seed), withCache(cache));
        ASSERT_TRUE(r.ok);
        EXPECT_LE(cache.bytes(), cache.byteBudget());
        // Filled up to the budget, the oldest entries going first.
        EXPECT_EQ(cache.bytes(), std::min(2 * seed, 5) * image);
        EXPECT_EQ(cache.size(), static_cast<std::size_t>(std::min(2 * seed, 5)));
    }
    // The last two runs are there, an earlier one is not.
    for (const auto& [seed, status] :
         {std::pair{13, NodeStatus::Cached}, {12, NodeStatus::Cached}, {1, NodeStatus::Ok}})
        EXPECT_EQ(executeGraph(noiseToGradient(seed), withCache(cache)).results.at(2).status, status) << seed;

    // Lowered, the budget evicts at once, yet never what the last run used (seed 1's pair).
    cache.setByteBudget(image);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.bytes(), 2 * image);
    // The next run takes its noise from the cache and cannot make room for its gradient:
    // that one is not kept, and the run is still whole.
    const ExecResult again = executeGraph(noiseToGradient(1), withCache(cache));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.results.at(1).status, NodeStatus::Cached);
    EXPECT_EQ(again.results.at(2).status, NodeStatus::Cached);
    const ExecResult other = executeGraph(noiseToGradient(2), withCache(cache));
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(cache.size(), 1u) << "seed 2's noise evicted seed 1's pair; its gradient did not fit";
    EXPECT_EQ(cache.bytes(), image);

    // A run's own budget counts what it takes from the cache: the cached noise and a new
    // gradient are two images, over a budget of one and a half.
    RunOptions tight = withCache(cache);
    tight.resultBudget = image + image / 2;
    const ExecResult over = executeGraph(noiseToGradient(2), tight);
    EXPECT_EQ(over.results.at(1).status, NodeStatus::Cached);
    EXPECT_EQ(over.results.at(2).message, resultBudgetMessage(tight.resultBudget));

    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_EQ(cache.byteBudget(), image);
    cache.setByteBudget(0); // no limit
    for (int seed = 1; seed <= 4; ++seed) executeGraph(noiseToGradient(seed), withCache(cache));
    EXPECT_EQ(cache.bytes(), 8 * image);
}

TEST(GraphExecute, ResultsOfARunStayWithinItsBudget) {
    // Three 512 x 512 images of 1 MiB and a little each, against 3 MiB: the third does not fit,
    // and says so before it is made; what does not hold an image still runs.
    Graph g = makeGraph({"mat.color", "mat.color", "mat.color", "geo.cube"});
    for (std::int32_t id : {1, 2, 3}) setParam(g, id, "resolution", 512);
    RunOptions run;
    run.resultBudget = 3u << 20;
    const ExecResult r = executeGraph(g, run);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(1).status, NodeStatus::Ok);
    EXPECT_EQ(r.results.at(2).status, NodeStatus::Ok);
    EXPECT_EQ(r.results.at(3).message, "results of this run are too large (limit 3 MiB)");
    EXPECT_TRUE(r.results.at(3).outputs.empty());
    EXPECT_EQ(r.results.at(4).status, NodeStatus::Ok);
    EXPECT_EQ(resultBudgetMessage(kDefaultResultBudget), "results of this run are too large (limit 4096 MiB)");

    run.resultBudget = 0; // no limit
    EXPECT_TRUE(executeGraph(g, run).ok);
}

TEST(GraphExecute, ARunWithoutCacheReleasesWhatEveryConsumerHasRead) {
    // sphere -> transform -> transform -> transform -> validate (which passes its list on).
    Graph g = makeGraph({"geo.sphere", "geo.transform", "geo.transform", "geo.transform", "geo.validate"},
                        {{1, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 4, 0}, {4, 0, 5, 0}});
    setParam(g, 1, "segments", 256);
    setParam(g, 1, "rings", 128);
    const ExecResult plain = executeGraph(g, RunOptions{});
    ASSERT_TRUE(plain.ok);
    const std::uint64_t one = meshListBytes(*plain.results.at(1).outputs.at("geometry").geometry);
    for (std::int32_t id = 1; id <= 5; ++id) EXPECT_EQ(plain.results.at(id).outputs.size(), 1u) << id;

    // Room for two lists and a half: holding every result, the third list does not fit.
    RunOptions run;
    run.resultBudget = one * 5 / 2;
    const ExecResult kept = executeGraph(g, run);
    EXPECT_EQ(kept.results.at(3).message, resultBudgetMessage(run.resultBudget));

    // Released once read, two lists at a time are the most the run holds.
    run.releaseConsumed = true;
    const ExecResult released = executeGraph(g, run);
    ASSERT_TRUE(released.ok) << released.results.at(3).message;
    for (std::int32_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(released.results.at(id).status, NodeStatus::Ok) << id;
        EXPECT_TRUE(released.results.at(id).outputs.empty()) << id;
    }
    const auto last = released.results.at(5).outputs.at("geometry").geometry;
    ASSERT_TRUE(last);
    const twk::Mesh& want = plain.results.at(5).outputs.at("geometry").geometry->at(0);
    ASSERT_EQ(last->size(), 1u);
    ASSERT_EQ(last->at(0).positions.size(), want.positions.size());
    EXPECT_EQ(
        std::memcmp(last->at(0).positions.data(), want.positions.data(), want.positions.size() * sizeof(twk::Vec3)), 0);

    // With a cache nothing is released: the cache holds it anyway.
    GraphCache cache;
    RunOptions cached = withCache(cache);
    cached.releaseConsumed = true;
    const ExecResult withCacheRun = executeGraph(g, cached);
    for (std::int32_t id = 1; id <= 5; ++id) EXPECT_EQ(withCacheRun.results.at(id).outputs.size(), 1u) << id;
}

TEST(GraphExecute, AStatusesOnlyRunForeseesWhatNoRunningNodeReadsAndEndsAlike) {
    twk::test::ScratchDir dir;
    const std::uint64_t mib = 1u << 20;
    struct Case {
        const char* name;
        Graph graph;
        std::uint64_t budget;
    };
    std::vector<Case> cases;
    // Three 512^2 images of 1 MiB and a little, against 3 MiB: the third does not fit.
    cases.push_back({"images", makeGraph({"mat.color", "mat.color", "mat.color", "geo.cube"}), 3 * mib});
    for (std::int32_t id : {1, 2, 3}) setParam(cases.back().graph, id, "resolution", 512);
    // One list of 100 cubes into five transforms, against room for three and a half lists.
    cases.push_back({"fan-out",
                     makeGraph({"geo.cube", "geo.array", "geo.transform", "geo.transform", "geo.transform",
                                "geo.transform", "geo.transform"},
                               {{1, 0, 2, 0}, {2, 0, 3, 0}, {2, 0, 4, 0}, {2, 0, 5, 0}, {2, 0, 6, 0}, {2, 0, 7, 0}}),
                     0});
    setParam(cases.back().graph, 2, "count", 100);
    // A chain that fits only because each list goes once its reader is through.
    cases.push_back({"chain",
                     makeGraph({"geo.sphere", "geo.transform", "geo.transform", "geo.transform"},
                               {{1, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 4, 0}}),
                     0});
    // Failures each foresight tells, and what the run itself finds: a count out of range, a
    // division by zero whose reader is skipped, a linked size, geometry where an image belongs
    // (only a file can link it so), a missing input.
    cases.push_back(
        {"failures",
         makeGraph(
             {"geo.cube", "geo.array", "geo.cube", "geo.merge", "number.math", "geo.cube", "number.const", "geo.cube",
              "mat.blend", "geo.transform", "mat.gradient", "mat.color", "geo.transform"},
             {{1, 0, 2, 0}, {1, 0, 4, 0}, {3, 0, 4, 1}, {5, 0, 6, 0}, {7, 0, 8, 0}, {8, 0, 10, 0}, {12, 0, 9, 0}}),
         0});
    setParam(cases.back().graph, 2, "count", 0);
    setParam(cases.back().graph, 5, "op", 3);
    setParam(cases.back().graph, 7, "value", 3);
    setParam(cases.back().graph, 12, "resolution", 16);
    cases.back().graph.links.push_back({1, 0, 9, 1});
    cases.back().graph.links.push_back({3, 0, 11, 0});
    // Nodes that must run (a check, a written file) and the sources they read run as well.
    cases.push_back({"must run",
                     makeGraph({"geo.sphere", "geo.transform", "geo.validate", "mat.color", "mat.output", "mat.color"},
                               {{1, 0, 2, 0}, {2, 0, 3, 0}, {4, 0, 5, 0}}),
                     0});
    setParam(cases.back().graph, 4, "resolution", 16);
    setParam(cases.back().graph, 5, "folder", 0, dir.str());
    setParam(cases.back().graph, 5, "overwrite", 1);

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions plain;
        plain.releaseConsumed = true;
        if (c.budget == 0) {
            // Room for the sphere twice and a half, or for three and a half lists of 100 cubes.
            const ExecResult sizes = executeGraph(c.graph, RunOptions{});
            const auto& first = sizes.results.at(c.name == std::string("chain") ? 1 : 2).outputs;
            c.budget = first.empty() ? 0 : meshListBytes(*first.at("geometry").geometry) * 7 / 2;
            if (c.name == std::string("chain")) c.budget = c.budget * 5 / 7;
        }
        plain.resultBudget = c.budget;
        RunOptions foreseeing = plain;
        foreseeing.statusesOnly = true;
        const ExecResult want = executeGraph(c.graph, plain);
        const ExecResult got = executeGraph(c.graph, foreseeing);
        EXPECT_EQ(got.ok, want.ok);
        ASSERT_EQ(got.results.size(), want.results.size());
        for (const auto& [id, r] : want.results) {
            const NodeResult& g = got.results.at(id);
            EXPECT_EQ(g.status, r.status) << "node " << id << ": " << g.message << " / " << r.message;
            EXPECT_EQ(g.message, r.message) << "node " << id;
            EXPECT_EQ(g.cacheKey, r.cacheKey) << "node " << id;
        }
    }
    // What was foreseen made nothing: no outputs, no time; the plain run's last image is there.
    RunOptions plain;
    plain.resultBudget = 3 * mib;
    RunOptions foreseeing = plain;
    foreseeing.statusesOnly = true;
    const ExecResult images = executeGraph(cases[0].graph, foreseeing);
    EXPECT_EQ(images.results.at(3).message, resultBudgetMessage(3 * mib));
    for (std::int32_t id : {1, 2, 4}) {
        EXPECT_EQ(images.results.at(id).status, NodeStatus::Ok) << id;
        EXPECT_TRUE(images.results.at(id).outputs.empty()) << id;
        EXPECT_EQ(images.results.at(id).ms, 0.0) << id;
    }
    EXPECT_FALSE(executeGraph(cases[0].graph, plain).results.at(2).outputs.empty());
    // The file the output node wrote was made from a colour computed for it.
    EXPECT_TRUE(std::filesystem::exists(dir / "graph_texture.png"));
    // A cache stores outputs, so a run with one computes every node.
    GraphCache cache;
    RunOptions cached = withCache(cache);
    cached.statusesOnly = true;
    EXPECT_FALSE(executeGraph(cases[0].graph, cached).results.at(1).outputs.empty());
}

TEST(GraphExecute, TopologicalOrderPutsSourcesFirst) {
    Graph g = makeGraph({"geo.cube", "geo.transform", "geo.transform"});
    g.links = {{3, 0, 1, 0}, {1, 0, 2, 0}, {1, 0, 9, 0}};
    std::vector<std::int32_t> order;
    EXPECT_TRUE(topologicalOrder(g, order));
    EXPECT_EQ(order, (std::vector<std::int32_t>{3, 1, 2}));
    g.links = {};
    EXPECT_TRUE(topologicalOrder(g, order));
    EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 3}));
    g.links = {{2, 0, 3, 0}, {3, 0, 2, 0}};
    EXPECT_FALSE(topologicalOrder(g, order));
    EXPECT_EQ(order, (std::vector<std::int32_t>{1}));
}

TEST(GraphValidate, ReportsUnknownTypesUnlinkedInputsAndCyclesLast) {
    Graph lone = makeGraph({"geo.array", "geo.cube"});
    EXPECT_EQ(validateGraph(lone), (std::vector<std::string>{"Array (#1): input 'geometry' is not connected"}));

    Graph g = makeGraph({"geo.transform", "geo.transform", "geo.merge"});
    g.nodes.push_back(Node{4, "nope", 0, 0, {}});
    g.links = {{1, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 3, 0}};
    EXPECT_EQ(validateGraph(g), (std::vector<std::string>{"node 4: unknown type 'nope'", "graph contains a cycle"}));
    g.links.pop_back();
    EXPECT_EQ(validateGraph(g), (std::vector<std::string>{"Merge (#3): input 'a' is not connected",
                                                          "node 4: unknown type 'nope'", "graph contains a cycle"}));
    EXPECT_TRUE(validateGraph(cubeIntoArray()).empty());
}

TEST(GraphExecute, FailuresStayWithTheirNodeAndSkipWhatLiesBehind) {
    Graph lone = makeGraph({"geo.array", "geo.cube"});
    ExecResult r = executeGraph(lone, RunOptions{});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(1).status, NodeStatus::Failed);
    EXPECT_EQ(r.results.at(1).message, "missing input 'geometry'");
    EXPECT_NE(r.results.at(1).cacheKey, 0u);
    EXPECT_EQ(r.results.at(2).status, NodeStatus::Ok);

    // 1 math (divide by 0) -> tx of 2 transform (no geometry) -> 3 array; 4 merge fed by 3 on b
    // with "a" unlinked: skipped, not failed; 5 cube on its own branch still runs.
    Graph g = makeGraph({"number.math", "geo.transform", "geo.array", "geo.merge", "geo.cube"},
                        {{1, 0, 2, 1}, {2, 0, 3, 0}, {3, 0, 4, 1}});
    setParam(g, 1, "op", 3);
    r = executeGraph(g, RunOptions{});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(1).status, NodeStatus::Failed);
    EXPECT_EQ(r.results.at(1).message, "division by zero");
    for (std::int32_t id : {2, 3, 4}) {
        EXPECT_EQ(r.results.at(id).status, NodeStatus::Skipped) << id;
        EXPECT_EQ(r.results.at(id).message, "an upstream node failed") << id;
        EXPECT_TRUE(r.results.at(id).outputs.empty());
    }
    EXPECT_EQ(r.results.at(5).status, NodeStatus::Ok);

    // A node of an unknown type fails, and what it feeds is skipped.
    Graph unknown = makeGraph({"geo.transform"});
    unknown.nodes.insert(unknown.nodes.begin(), Node{7, "nope", 0, 0, {}});
    unknown.links = {{7, 0, 1, 0}};
    r = executeGraph(unknown, RunOptions{});
    EXPECT_EQ(r.results.at(7).message, "unknown node type 'nope'");
    EXPECT_EQ(r.results.at(1).status, NodeStatus::Skipped);

    // A cycle runs nothing and calls nobody.
    Graph cyclic = makeGraph({"geo.transform", "geo.transform"});
    cyclic.links = {{1, 0, 2, 0}, {2, 0, 1, 0}};
    RunOptions o;
    int calls = 0;
    o.progress = [&](int, int, const std::string&) { ++calls; };
    r = executeGraph(cyclic, o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "graph contains a cycle");
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(calls, 0);
}

TEST(GraphExecute, ProgressComesBeforeEveryRunAndOnceAtTheEnd) {
    Graph g;
    g.nodes.push_back(Node{1, "nope", 0, 0, {}});
    g.nextId = 2;
    g.addNode("number.const", 0, 0);
    std::vector<Call> calls;
    RunOptions o;
    o.progress = [&](int done, int total, const std::string& title) { calls.emplace_back(done, total, title); };
    ExecResult r = executeGraph(g, o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(1).status, NodeStatus::Failed);
    EXPECT_EQ(r.results.at(1).message, "unknown node type 'nope'");
    EXPECT_EQ(calls, (std::vector<Call>{{0, 2, "Number"}, {2, 2, ""}}));

    calls.clear();
    r = executeGraph(Graph{}, o);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(calls, (std::vector<Call>{{0, 0, ""}}));
}

TEST(GraphExecute, CancelStopsBeforeTheNextNode) {
    Graph g = makeGraph({"number.const", "number.const", "number.const", "number.const", "number.const"});
    std::atomic<bool> cancel{false};
    std::vector<Call> calls;
    RunOptions o;
    o.cancel = &cancel;
    o.progress = [&](int done, int total, const std::string& title) {
        calls.emplace_back(done, total, title);
        if (done == 2) cancel = true;
    };
    ExecResult r = executeGraph(g, o);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    for (std::int32_t id : {1, 2, 3}) EXPECT_EQ(r.results.at(id).status, NodeStatus::Ok) << id;
    EXPECT_EQ(r.results.at(4).status, NodeStatus::NotRun);
    EXPECT_EQ(r.results.count(5), 0u);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(std::get<0>(calls.back()), 2);
}

namespace {

bool failsSilently(EvalCtx&) { return false; }
bool throwsStandard(EvalCtx&) { throw std::runtime_error("boom"); }
bool throwsOther(EvalCtx&) { throw 42; }

} // namespace

TEST(GraphExecute, ExecutorsThatFailOrThrowFailTheirNodeOnly) {
    std::vector<NodeType> types;
    addNodeType(types, "t.silent", "Number", "Silent", {}, {{"value", PortType::Number, false}}, {}, failsSilently,
                false);
    addNodeType(types, "t.std", "Number", "Std", {}, {{"value", PortType::Number, false}}, {}, throwsStandard, false);
    addNodeType(types, "t.other", "Number", "Other", {}, {{"value", PortType::Number, false}}, {}, throwsOther, false);
    const auto lookup = [&](const std::string& id) -> const NodeType* {
        for (const NodeType& t : types)
            if (t.id == id) return &t;
        return findNodeType(id);
    };
    Graph g;
    for (const char* t : {"t.silent", "t.std", "t.other"}) g.nodes.push_back(Node{g.nextId++, t, 0, 0, {}});
    g.addNode("number.const", 0, 0);
    GraphCache cache;
    ExecResult r = twk::graph::detail::executeGraphWith(g, withCache(cache), lookup);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(1).message, "failed");
    EXPECT_EQ(r.results.at(2).message, "exception: boom");
    EXPECT_EQ(r.results.at(3).message, "exception: unknown error");
    EXPECT_EQ(r.results.at(4).status, NodeStatus::Ok);
    EXPECT_EQ(cache.size(), 1u); // failures store nothing
}

TEST(GraphExecute, LinksFromPortsOfAnotherTypeCarryNoGeometry) {
    for (const char* text : {"TWKGRAPH 1\nnode 1 number.const 0 0\nnode 2 geo.transform 0 0\nlink 1 0 2 0\n",
                             "TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.array 0 0\nlink 1 5 2 0\n"}) {
        Graph g;
        std::string error;
        ASSERT_TRUE(parseGraphText(text, g, error)) << error;
        ExecResult r = executeGraph(g, RunOptions{});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.results.at(1).status, NodeStatus::Ok);
        EXPECT_EQ(r.results.at(2).status, NodeStatus::Failed);
        EXPECT_EQ(r.results.at(2).message, "input 'geometry' carries no geometry");
    }
}

TEST(GraphExecute, InputsFallBackToParametersAndIntsSaturate) {
    twk::test::NodeRun n("number.const");
    n.param("x", 0, "param text");
    PortValue number;
    number.type = PortType::Number;
    number.set = true;
    n.input("x", number);
    EXPECT_EQ(n.ctx.inputText("x"), "param text"); // a Number input does not give text
    EXPECT_EQ(n.ctx.inputNumber("nothing"), 0.0);
    PortValue unset = number;
    unset.set = false;
    unset.number = 9;
    n.input("value", unset);
    EXPECT_EQ(n.ctx.inputNumber("value"), 1.0);

    const std::pair<double, std::int32_t> cases[] = {
        {2.9, 2}, {-2.9, -2}, {1e10, 2147483647}, {-1e10, -2147483647 - 1}, {std::nan(""), 0}, {INFINITY, 2147483647}};
    for (const auto& [value, expected] : cases) {
        n.param("value", value);
        EXPECT_EQ(n.ctx.inputInt("value"), expected) << value;
    }
    number.number = 7.5;
    n.input("value", number);
    EXPECT_EQ(n.ctx.inputInt("value"), 7); // a link wins over the parameter
}

TEST(GraphExecute, LinearInSize) {
    // A chain of add nodes, each adding 1 to the one before. A scan of the links per input
    // port would make the longer chain take minutes.
    for (int n : {10000, 100000}) {
        Graph g;
        g.nodes.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const std::int32_t id = g.addNode("number.math", 0, 0);
            g.nodes.back().params["b"].number = 1;
            if (id > 1) g.links.push_back({id - 1, 0, id, 0});
        }
        std::string error;
        Graph back;
        ASSERT_TRUE(parseGraphText(writeGraphText(g), back, error)) << error;
        ASSERT_TRUE(validateGraph(back).empty());
        ExecResult r = executeGraph(back, RunOptions{});
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.results.size(), static_cast<std::size_t>(n));
        for (const auto& [id, res] : r.results) ASSERT_EQ(res.status, NodeStatus::Ok) << id;
        EXPECT_EQ(r.results.at(n).outputs.at("result").number, n);
    }
}

TEST(GraphExecute, AGraphFileRunsIntoItsOutputFolder) {
    // What a batch job does: read the file, point the writing nodes at its folder, run.
    twk::test::ScratchDir dir;
    const std::string text = "TWKGRAPH 1\n"
                             "link 9 0 3 0\n"
                             "node 1 geo.cube 0 0\n"
                             "param 1 sx 2 \n"
                             "param 1 sy 2 \n"
                             "param 1 sz 2 \n"
                             "node 2 geo.array 100 0\n"
                             "param 2 count 3 \n"
                             "param 2 ox 3 \n"
                             "node 3 geo.export 200 0\n"
                             "param 3 folder 0 elsewhere\n"
                             "param 3 name 0 graph_asset\n"
                             "link 1 0 2 0\n"
                             "link 2 0 3 0\n";
    twk::test::writeFile(dir / "g.twkgraph", text);
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    Graph g;
    std::string error;
    ASSERT_TRUE(readGraphFile(dir / "g.twkgraph", g, error)) << error;
    ASSERT_EQ(g.links.size(), 2u);
    g.findNode(3)->params["folder"].text = out.string();

    ExecResult r = executeGraph(g, RunOptions{});
    ASSERT_TRUE(r.ok) << r.results.at(3).message;
    EXPECT_EQ(twk::test::listFolder(out), (std::vector<std::string>{"graph_asset.mtl", "graph_asset.obj"}));
    const std::string obj = twk::test::readFile(out / "graph_asset.obj");
    int vertices = 0;
    float minX = 1e9f, maxX = -1e9f;
    for (std::size_t at = 0; (at = obj.find("\nv ", at)) != std::string::npos; ++at) {
        ++vertices;
        const float x = std::stof(obj.substr(at + 3, 20));
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
    }
    EXPECT_EQ(vertices, 72);
    EXPECT_EQ(minX, -1.0f);
    EXPECT_EQ(maxX, 7.0f);
    EXPECT_EQ(r.results.at(3).outputs.at("path").text, (out / "graph_asset.obj").string());

    r = executeGraph(g, RunOptions{});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.results.at(3).status, NodeStatus::Failed);
    EXPECT_EQ(r.results.at(3).message, "output exists: graph_asset.obj (use overwrite)");
}
