#include "graph/GraphText.h"

#include "tests/graph/GraphTestSupport.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

using namespace twk::graph;

namespace {

std::string crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

Graph readOk(const std::string& text) {
    Graph g;
    std::string error;
    EXPECT_TRUE(parseGraphText(text, g, error)) << error;
    return g;
}

} // namespace

TEST(GraphText, ReadsCrLfLinesAndWritesThemBackInItsOwnForm) {
    const std::string text = crlf("TWKGRAPH 1\n"
                                  "# note\n"
                                  "node 5 geo.cube 120 -32.25\n"
                                  "param 5 sx 0.1   two  spaces\n"
                                  "node 2 mat.color 1234567 0.5\n"
                                  "link 5 0 2 0\n"
                                  "link 9 0 2 0\n");
    const Graph g = readOk(text);
    EXPECT_EQ(g.nextId, 6);
    ASSERT_EQ(g.nodes.size(), 2u);
    EXPECT_EQ(g.nodes[0].params.at("sx").text, "  two  spaces");
    EXPECT_EQ(writeGraphText(g), "TWKGRAPH 1\n"
                                 "node 5 geo.cube 120 -32.25\n"
                                 "param 5 sx 0.10000000000000001   two  spaces\n"
                                 "node 2 mat.color 1.23457e+06 0.5\n"
                                 "link 5 0 2 0\n");
}

TEST(GraphText, WritesANewNodeWithItsDefaults) {
    Graph g;
    g.addNode("geo.cube", 0.1f, 0.0f);
    EXPECT_EQ(writeGraphText(g), "TWKGRAPH 1\nnode 1 geo.cube 0.1 0\nparam 1 sx 2 \nparam 1 sy 2 \nparam 1 sz 2 \n");
    EXPECT_EQ(writeGraphText(Graph{}), "TWKGRAPH 1\n");
    const Graph empty = readOk("TWKGRAPH 1\n");
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_EQ(empty.nextId, 1);
}

TEST(GraphText, RoundTripsNumbersBitForBitAndTextsWithoutLineFeeds) {
    Graph g;
    g.nodes.resize(1);
    g.nodes[0].id = 7;
    g.nodes[0].type = "not.in.catalogue";
    g.nodes[0].x = std::numeric_limits<float>::infinity();
    g.nodes[0].y = -1.5e-7f;
    const double numbers[] = {0.1, -0.0, 1e-300, 1e308, -123456789.125};
    const char* texts[] = {"a\nb", "  x", "", "ü\tend\r", "x"};
    for (std::size_t i = 0; i < 5; ++i) g.nodes[0].params["p" + std::to_string(i)] = {numbers[i], texts[i]};
    g.nodes.push_back(g.nodes[0]);
    g.nodes[1].id = -3;
    g.nodes[1].params.clear();
    g.links = {{-3, 4, 7, -1}};

    const Graph back = readOk(writeGraphText(g));
    ASSERT_EQ(back.nodes.size(), 2u);
    EXPECT_EQ(back.nextId, 8);
    EXPECT_EQ(back.nodes[0].type, "not.in.catalogue");
    EXPECT_EQ(back.nodes[0].x, g.nodes[0].x);
    EXPECT_EQ(back.nodes[0].y, -1.5e-7f);
    const char* expected[] = {"a b", "  x", "", "ü\tend", "x"};
    for (std::size_t i = 0; i < 5; ++i) {
        const ParamValue& p = back.nodes[0].params.at("p" + std::to_string(i));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.number), std::bit_cast<std::uint64_t>(numbers[i])) << i;
        EXPECT_EQ(p.text, expected[i]) << i;
    }
    EXPECT_EQ(back.nodes[1].id, -3);
    ASSERT_EQ(back.links.size(), 1u);
    EXPECT_EQ(back.links[0].fromPort, 4);
    EXPECT_EQ(back.links[0].toPort, -1);

    // NaN positions read back too, as the writer prints them.
    g.nodes[0].x = std::nanf("");
    EXPECT_TRUE(std::isnan(readOk(writeGraphText(g)).nodes[0].x));
}

TEST(GraphText, ReadingIsLenientWhereTheFormatAllowsIt) {
    // Versions 0, -3 and a word pass; words other than node, param and link are skipped;
    // white space of any run separates fields; a number word that is no number gives 0, as
    // strtod reads it; the highest id sets nextId; a removed top id leaves no gap.
    for (const char* header : {"TWKGRAPH 0", "TWKGRAPH -3", "TWKGRAPH one", "TWKGRAPH ", "TWKGRAPH 1\r"})
        readOk(std::string(header) + "\nnode 1 geo.cube 0 0\n");
    const Graph g = readOk("TWKGRAPH 1\n"
                           "comment node 9 x 0 0\n"
                           "  node\t3  geo.cube 1 2 trailing words\n"
                           "\n"
                           "   \t \n"
                           "param 3 sx abc rest of it\n"
                           "param 3 sy 12abc\n"
                           "param 3 sy 4 later wins\n"
                           "node 1 geo.array 0 0\n"
                           "link 3 9 1 0 extra");
    ASSERT_EQ(g.nodes.size(), 2u);
    EXPECT_EQ(g.nextId, 4);
    EXPECT_EQ(g.nodes[0].params.at("sx").number, 0.0);
    EXPECT_EQ(g.nodes[0].params.at("sx").text, "rest of it");
    EXPECT_EQ(g.nodes[0].params.at("sy").number, 4.0);
    EXPECT_EQ(g.nodes[0].params.at("sy").text, "later wins");
    ASSERT_EQ(g.links.size(), 1u); // a port the type lacks stays
    EXPECT_EQ(g.links[0].fromPort, 9);
    EXPECT_EQ(readOk("TWKGRAPH 1\nnode 1 geo.cube 0 0\nparam 1 sy 12abc\n").nodes[0].params.at("sy").number, 12.0);
}

TEST(GraphText, RefusalsLeaveTheCallersGraphAlone) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "not a Tarnwick graph file"},
        {"\xEF\xBB\xBFTWKGRAPH 1\n", "not a Tarnwick graph file"},
        {"TWKGRAPH", "not a Tarnwick graph file"},
        {"TWKGRAPH\t1\n", "not a Tarnwick graph file"},
        {"TWKGRAPH 2\n", "graph file is from a newer version"},
        {"TWKGRAPH 10\n", "graph file is from a newer version"},
        {"TWKGRAPH +0002\n", "graph file is from a newer version"},
        {"TWKGRAPH 1\n\nparam 1 sx 2 \nnode 1 geo.cube 0 0\n", "line 3: param for unknown node"},
        {"TWKGRAPH 1\nnode 1 geo.cube 0 0\nparam 1 sx\n", "line 3: bad param"},
        {"TWKGRAPH 1\nnode 1 geo.cube 0 0\nparam x sx 2\n", "line 3: bad param"},
        {"TWKGRAPH 1\nlink 1 2 3\n", "line 2: bad link"},
        {"TWKGRAPH 1\nlink 1 2 3 4x\n", "line 2: bad link"},
        {"TWKGRAPH 1\nnode 2147483647 geo.cube 0 0\n", "line 2: bad node"},
        {"TWKGRAPH 1\nnode 2147483648 geo.cube 0 0\n", "line 2: bad node"},
        {"TWKGRAPH 1\nnode 1 geo.cube 0\n", "line 2: bad node"},
        {"TWKGRAPH 1\nnode 1 geo.cube 0 0,5\n", "line 2: bad node"},
        {"TWKGRAPH 1\nnode 1.5 geo.cube 0 0\n", "line 2: bad node"},
        {"TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 1 geo.array 0 0\n", "line 3: duplicate node id"},
        {"TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.array 0 0\nlink 1 0 2 0\nlink 2 0 1 0\n",
         "graph file contains a cycle"},
    };
    for (const Case& c : cases) {
        Graph g = twk::test::makeGraph({"geo.cube"});
        const std::string before = writeGraphText(g);
        std::string error;
        EXPECT_FALSE(parseGraphText(c.text, g, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(writeGraphText(g), before);
        EXPECT_EQ(g.nextId, 2);
    }
}

TEST(GraphText, FilesAreReadBoundedAndReplacedWhole) {
    twk::test::ScratchDir dir;
    const auto path = dir / "g.twkgraph";
    Graph g = twk::test::makeGraph({"geo.cube", "geo.array"}, {{1, 0, 2, 0}});
    std::string error;
    ASSERT_TRUE(writeGraphFile(path, g, error)) << error;
    ::chmod(path.c_str(), 0640);
    g.findNode(1)->params["sx"].number = 5;
    ASSERT_TRUE(writeGraphFile(path, g, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"g.twkgraph"}));

    Graph back;
    ASSERT_TRUE(readGraphFile(path, back, error)) << error;
    EXPECT_EQ(writeGraphText(back), writeGraphText(g));

    for (const auto& bad : {dir / "missing.twkgraph", dir.path()}) {
        EXPECT_FALSE(readGraphFile(bad, back, error));
        EXPECT_EQ(error, "cannot open graph file " + bad.string());
    }
    twk::test::writeFile(dir / "bom.twkgraph", std::string("\xEF\xBB\xBFTWKGRAPH 1\n"));
    EXPECT_FALSE(readGraphFile(dir / "bom.twkgraph", back, error));
    EXPECT_EQ(error, "not a Tarnwick graph file");
    EXPECT_EQ(back.nodes.size(), 2u);

    EXPECT_FALSE(writeGraphFile(dir / "no" / "such" / "g.twkgraph", g, error));
    EXPECT_FALSE(error.empty());
}
