/*
 * Pins down the text form of a graph: what the parser accepts, the exact message for what it
 * refuses, what the writer gives back, and how files are saved. Texts expected to parse go through
 * readOk; refusals call parseGraphText directly and compare the error, whose line numbers start at
 * 1 with the header. The file tests work in a scratch folder and compare bytes and listings, so
 * that a refused save shows if it touched the old file.
 */
#include "graph/GraphText.h"

#include "tests/graph/GraphTestSupport.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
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

// EXPECT and not ASSERT, because gtest's fatal checks can't be used in a function that returns a
// value.
Graph readOk(const std::string& text) {
    Graph g;
    std::string error;
    EXPECT_TRUE(parseGraphText(text, g, error)) << error;
    return g;
}

} // namespace

TEST(GraphText, ReadsCrLfLinesAndWritesThemBackInItsOwnForm) {
    // Numbers as earlier builds wrote them ("%.17g") read the same and are written shortest.
    const std::string text = crlf("TWKGRAPH 1\n"
                                  "# note\n"
                                  "node 5 geo.cube 120 -32.25\n"
                                  "param 5 sx 0.10000000000000001   two  spaces\n"
                                  "param 5 sy 0.29999999999999999 \n"
                                  "node 2 mat.color 1234567 0.5\n"
                                  "link 5 0 2 0\n"
                                  "link 9 0 2 0\n");
    const Graph g = readOk(text);
    // The highest id is 5, so nextId is 6, though node 2 comes last. The link from 9 names no node
    // of the text; it is dropped, as the written text shows.
    EXPECT_EQ(g.nextId, 6);
    ASSERT_EQ(g.nodes.size(), 2u);
    // One space ends the number and the rest of the line is text, so three spaces leave two. An
    // empty text still gets its separating space on writing, as after 0.3.
    EXPECT_EQ(g.nodes[0].params.at("sx").text, "  two  spaces");
    EXPECT_EQ(g.nodes[0].params.at("sx").number, 0.1);
    EXPECT_EQ(g.nodes[0].params.at("sy").number, 0.3);
    // Positions are written to fewer digits than parameters: 1234567 becomes 1.23457e+06, while
    // parameter numbers must survive exactly.
    EXPECT_EQ(writeGraphText(g), "TWKGRAPH 1\n"
                                 "node 5 geo.cube 120 -32.25\n"
                                 "param 5 sx 0.1   two  spaces\n"
                                 "param 5 sy 0.3 \n"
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
    // Signed zero, the smallest and the largest double and an infinity are here because the values
    // are compared by bits below; == would take -0.0 for 0.0.
    const double numbers[] = {0.1,
                              -0.0,
                              1e-300,
                              1e308,
                              -123456789.125,
                              1.0 / 3,
                              5e-324,
                              1.7976931348623157e308,
                              1e22,
                              2.5e-8,
                              -std::numeric_limits<double>::infinity()};
    // A line feed would end the param line, so it comes back as a space. The carriage return at
    // the end of the fourth text is lost because the reader takes it for half of a CRLF line end.
    const char* texts[] = {"a\nb", "  x", "", "ü\tend\r", "x", "", "", "", "", "", ""};
    for (std::size_t i = 0; i < std::size(numbers); ++i)
        g.nodes[0].params["p" + std::to_string(i)] = {numbers[i], texts[i]};
    g.nodes.push_back(g.nodes[0]);
    g.nodes[1].id = -3;
    g.nodes[1].params.clear();
    // Ports 4 and -1 pass, since ports are not held against the node's type on reading; only the
    // two nodes have to exist.
    g.links = {{-3, 4, 7, -1}};

    const Graph back = readOk(writeGraphText(g));
    ASSERT_EQ(back.nodes.size(), 2u);
    EXPECT_EQ(back.nextId, 8);
    EXPECT_EQ(back.nodes[0].type, "not.in.catalogue");
    EXPECT_EQ(back.nodes[0].x, g.nodes[0].x);
    EXPECT_EQ(back.nodes[0].y, -1.5e-7f);
    const char* expected[] = {"a b", "  x", "", "ü\tend", "x", "", "", "", "", "", ""};
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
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
    // Node 9 sits on a skipped line, so nextId comes from node 3. The second sy line replaces the
    // first, and the last line is read without a line feed at its end.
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
    // Alone, 12abc shows its value: the leading digits count and the rest of the word is ignored.
    // Ids, ports and positions are stricter, and such a word there refuses the file.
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
        // The caller's graph already holds a node, so a partial result would show: several cases
        // fail only after a good node line has been read.
        Graph g = twk::test::makeGraph({"geo.cube"});
        const std::string before = writeGraphText(g);
        std::string error;
        EXPECT_FALSE(parseGraphText(c.text, g, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(writeGraphText(g), before);
        EXPECT_EQ(g.nextId, 2);
    }
}

// `lines` param lines for node 1, each "param 1 p<i> 0 ".
std::string paramLines(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += "param 1 p" + std::to_string(i) + " 0 \n";
    return text;
}

TEST(GraphText, ANodeHoldsItsTypesParametersAndAFewMoreOnLinesOfBoundedLength) {
    const std::size_t cube = maxParamLines("geo.cube");
    EXPECT_EQ(cube, 3 + kExtraParamsPerNode);
    EXPECT_EQ(maxParamLines("not.in.catalogue"), kExtraParamsPerNode);
    // At each limit the text reads; one line past it is refused, naming that line.
    readOk("TWKGRAPH 1\nnode 1 geo.cube 0 0\n" + paramLines(cube));
    // "param 1 sx 2 " is 13 bytes, so the line is exactly kMaxGraphLineBytes long; its line feed
    // does not count. longText is one x longer, which makes the same line one byte too long.
    readOk("TWKGRAPH 1\nnode 1 geo.cube 0 0\nparam 1 sx 2 " + std::string(kMaxGraphLineBytes - 13, 'x') + "\n");
    const std::string longText(kMaxGraphLineBytes - 12, 'x');
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"TWKGRAPH 1\nnode 1 geo.cube 0 0\n" + paramLines(cube + 1),
         "line " + std::to_string(cube + 3) + ": too many parameters for node 1 (limit " + std::to_string(cube) + ")"},
        {"TWKGRAPH 1\nnode 1 other 0 0\n" + paramLines(kExtraParamsPerNode + 1),
         "line " + std::to_string(kExtraParamsPerNode + 3) + ": too many parameters for node 1 (limit 256)"},
        {"TWKGRAPH 1\nnode 1 geo.cube 0 0\nparam 1 sx 2 " + longText + "\n", "line 3: longer than 1048576 bytes"},
        {"TWKGRAPH 1\n\nnode 1 geo.cube 0 0 " + longText + "\n", "line 3: longer than 1048576 bytes"},
        {"TWKGRAPH 1" + std::string(kMaxGraphLineBytes, ' ') + "\n", "line 1: longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        Graph g;
        std::string error;
        EXPECT_FALSE(parseGraphText(c.text, g, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }

    // The accepted 60 MB file of one node and 2,857,142 parameter lines ends at its first line too
    // many (the lines past the first thousand repeat one, as the reader never gets to them).
    std::string huge = "TWKGRAPH 1\nnode 1 geo.cube 0 0\n" + paramLines(1000);
    const std::string repeated = "param 1 p999999 0 \n";
    std::string block;
    for (int i = 0; i < 1024; ++i) block += repeated;
    std::size_t lines = 1000;
    for (; lines + 1024 <= 2857142; lines += 1024) huge += block;
    for (; lines < 2857142; ++lines) huge += repeated;
    ASSERT_LE(huge.size(), kMaxGraphFileBytes);
    Graph g;
    std::string error;
    EXPECT_FALSE(parseGraphText(huge, g, error));
    EXPECT_EQ(error, "line " + std::to_string(cube + 3) + ": too many parameters for node 1 (limit 259)");
}

TEST(GraphText, ACancelEndsTheReadAtItsNextLineOfAnyKind) {
    // One node, then only parameter lines: the cancel asked after the node still ends the read.
    const std::string text = "TWKGRAPH 1\nnode 1 other 0 0\n" + paramLines(200);
    std::atomic<bool> cancel{false};
    Graph g;
    std::string error;
    // Setting the flag inside the callback makes the cancel fall partway through the read without
    // a second thread. The node already read must not reach g.
    EXPECT_FALSE(parseGraphText(text, g, error, &cancel, [&](std::size_t) { cancel = true; }));
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(g.nodes.empty());
}

TEST(GraphText, ASaveTheReaderWouldRefuseIsNotWritten) {
    twk::test::ScratchDir dir;
    const auto path = dir / "g.twkgraph";
    const std::string old = "TWKGRAPH 1\nnode 1 geo.cube 0 0\n";
    twk::test::writeFile(path, old);

    // 80 texts of a MiB each, every line within its limit: the text passes the file's 64 MiB.
    Graph big = twk::test::makeGraph({"geo.cube"});
    // Each text is two halves of 2^19 bytes, 1 MiB together. The 80 of them plus names, numbers
    // and the header come to a little over 80 MiB, which the message rounds up to 81.
    for (int i = 0; i < 80; ++i) twk::test::setParam(big, 1, "t" + std::to_string(i), 0.1, std::string(1u << 19, 'a'));
    for (int i = 0; i < 80; ++i) big.nodes[0].params["t" + std::to_string(i)].text += std::string(1u << 19, 'b');
    std::string error;
    EXPECT_FALSE(writeGraphFile(path, big, error));
    EXPECT_EQ(error, "graph too large to save (81 MiB, limit 64 MiB)");
    EXPECT_EQ(twk::test::readFile(path), old);

    Graph wide = twk::test::makeGraph({"geo.cube"});
    twk::test::setParam(wide, 1, "sx", 1, std::string(kMaxGraphLineBytes, 'w'));
    EXPECT_FALSE(writeGraphFile(path, wide, error));
    EXPECT_EQ(error, "graph too large to save (line 3 holds 1048589 bytes, limit 1048576)");
    Graph many = twk::test::makeGraph({"geo.cube"});
    // 257 new names on top of the cube's own three make 260, one over its limit of 3 + 256.
    for (std::size_t i = 0; i < kExtraParamsPerNode + 1; ++i) twk::test::setParam(many, 1, "p" + std::to_string(i), 0);
    EXPECT_FALSE(writeGraphFile(path, many, error));
    EXPECT_EQ(error, "graph too large to save (node 1 has 260 parameters, limit 259)");
    EXPECT_EQ(twk::test::readFile(path), old);
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"g.twkgraph"}));

    // Numbers in their shortest form: a graph of many 0.1 is saved no larger than a file of them.
    std::string text = "TWKGRAPH 1\n";
    for (int n = 1; n <= 50; ++n) {
        text += "node " + std::to_string(n) + " geo.cube 0 0\n";
        for (int p = 0; p < 200; ++p) text += "param " + std::to_string(n) + " p" + std::to_string(p) + " 0.1 \n";
    }
    // Reading adds no defaults for sx, sy and sz, which would make the saved file longer than the
    // text.
    Graph read = readOk(text);
    ASSERT_TRUE(writeGraphFile(path, read, error)) << error;
    const std::string saved = twk::test::readFile(path);
    EXPECT_LE(saved.size(), text.size());
    // Parameters are written in the order params keeps them, which need not be the text's, so
    // bytes are compared only between one save and the next.
    EXPECT_EQ(writeGraphText(readOk(saved)), saved);
}

TEST(GraphText, FilesAreReadBoundedAndReplacedWhole) {
    twk::test::ScratchDir dir;
    const auto path = dir / "g.twkgraph";
    Graph g = twk::test::makeGraph({"geo.cube", "geo.array"}, {{1, 0, 2, 0}});
    std::string error;
    ASSERT_TRUE(writeGraphFile(path, g, error)) << error;
    ::chmod(path.c_str(), 0640);
    // The second save has to replace a file that exists, and the mode set on that file must carry
    // over to the new contents.
    g.findNode(1)->params["sx"].number = 5;
    ASSERT_TRUE(writeGraphFile(path, g, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(twk::test::listFolder(dir.path()), (std::vector<std::string>{"g.twkgraph"}));

    Graph back;
    ASSERT_TRUE(readGraphFile(path, back, error)) << error;
    EXPECT_EQ(writeGraphText(back), writeGraphText(g));

    // On POSIX a folder can be opened for reading, so the reader has to tell it from a file to
    // give the same error as for a missing one.
    for (const auto& bad : {dir / "missing.twkgraph", dir.path()}) {
        EXPECT_FALSE(readGraphFile(bad, back, error));
        EXPECT_EQ(error, "cannot open graph file " + bad.string());
    }
    twk::test::writeFile(dir / "bom.twkgraph", std::string("\xEF\xBB\xBFTWKGRAPH 1\n"));
    EXPECT_FALSE(readGraphFile(dir / "bom.twkgraph", back, error));
    EXPECT_EQ(error, "not a Tarnwick graph file");
    EXPECT_EQ(back.nodes.size(), 2u);

    // Missing parent folders are not created by a save. Only the presence of a message is checked,
    // not its wording.
    EXPECT_FALSE(writeGraphFile(dir / "no" / "such" / "g.twkgraph", g, error));
    EXPECT_FALSE(error.empty());
}
