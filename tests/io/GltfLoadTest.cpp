/*
 * Writes small glTF and GLB files into a scratch folder and follows them through loading: the JSON
 * document and GLB chunks first, then the buffers, then accessors turned into floats. The load
 * helper runs the first two steps, stops at the first failure and connects the report to the
 * document, through which the later steps add their errors. Failure cases expect a report with
 * exactly one entry, so a step that carries on after an error is caught as well. Number conversion
 * and plain file reading are tested directly.
 */
#include "io/GltfDocument.h"
#include "io/GltfReader.h"

#include "GltfTestSupport.h"
#include "tests/support/GltfNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using namespace twk;
using namespace twk::test;
namespace fs = std::filesystem;

namespace {

// Enough for the document step to succeed; loading it gives just a warning that there are no
// buffers.
const std::string kMinimal = R"({"asset":{"version":"2.0"}})";

// doc holds a pointer to report in the same object, so a copy of a loaded value would still write
// to the report of the original.
struct Loaded {
    bool ok = false;
    std::string error;
    GltfReport report;
    GltfDocument doc;
    GltfBinChunk bin;
};

// Loads the document and, when that works, its buffers.
void load(const fs::path& path, Loaded& r) {
    // Has to be set before the first call, because even a document that cannot be parsed adds its
    // error to this report.
    r.doc.report = &r.report;
    r.ok = loadGltfDocument(path, r.doc, r.bin, r.error);
    // Buffer uris are resolved against the document's folder. A null pointer means there was no
    // BIN chunk, which differs from a chunk that is present but empty: the first gives "no uri and
    // no GLB BIN chunk", the second "shorter than its declared byteLength".
    if (r.ok) r.ok = loadGltfBuffers(r.doc, path.parent_path(), r.bin.present ? &r.bin : nullptr);
}

// Asks the parser for its own message, so the cases check that the loader passes it on behind its
// prefix without repeating the parser's wording.
std::string parserMessage(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_FALSE(parseJson(text, v, error));
    return error;
}

// All of a buffer's bytes, a GLB's BIN chunk read from its file.
Bytes bytesOf(const GltfBuffer& buffer) {
    GltfBytes bytes;
    EXPECT_TRUE(buffer.read(0, buffer.size(), bytes));
    return bytes.toVector();
}

std::vector<Bytes> bufferBytes(const GltfDocument& doc) {
    std::vector<Bytes> out;
    for (const GltfBuffer& b : doc.buffers) out.push_back(bytesOf(b));
    return out;
}

// Inserts the text as it is, so a case can supply members of the wrong type as well as valid
// arrays.
std::string withBuffers(const std::string& buffers) {
    return R"({"asset":{"version":"2.0"},"buffers":)" + buffers + "}";
}

} // namespace

TEST(GltfLoad, DocumentFailuresGiveTheirMessages) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    // A GLB header and nothing else: the 12 bytes match the declared length, so the failure must
    // come from the missing JSON chunk.
    const Bytes twelve = [] {
        Bytes b;
        putU32(b, 0x46546C67);
        putU32(b, 2);
        putU32(b, 12);
        return b;
    }();
    // One byte short of a GLB header, so the file is taken for JSON text and fails in the parser.
    Bytes eleven(twelve.begin(), twelve.begin() + 11);
    Bytes pastEnd = glb({{kJson, textBytes(kMinimal)}});
    // Byte 12 is the first after the header and the lowest byte of the first chunk's length.
    pastEnd[12] = 200; // the JSON chunk claims more than the file holds
    Bytes padded = textBytes(kMinimal);
    while (padded.size() % 4 != 0) padded.push_back(0);
    // The 27 characters of JSON are padded to 28 and then get four more zeros. They are expected
    // to count as trailing data instead of being ignored, which the check after the loop confirms.
    padded.insert(padded.end(), {0, 0, 0, 0});
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // The version must be a string with the dot: "2", "20" and the number 2.0 are all refused. A
    // byte order mark is not skipped and fails at offset 0. The array "[]" is valid JSON but no
    // object, so its error is the bare prefix without a parser message.
    const std::vector<Case> cases = {
        {"empty.gltf", {}, "cannot read "},
        {"twelve.glb", twelve, "GLB has no JSON chunk"},
        {"eleven.glb", eleven, "invalid glTF JSON: " + parserMessage(std::string(eleven.begin(), eleven.end()))},
        {"v1.glb", glb({{kJson, textBytes(kMinimal)}}, 1), "unsupported GLB version"},
        {"long.glb", glb({{kJson, textBytes(kMinimal)}}, 2, 4096), "GLB header length exceeds file size"},
        {"past.glb", pastEnd, "GLB chunk extends past the end of the file"},
        {"nojson.glb", glb({{kBin, Bytes(8, 0)}, {kJson, {}}}), "GLB has no JSON chunk"},
        {"zeros.glb", glb({{kJson, padded}}),
         "invalid glTF JSON: " + parserMessage(std::string(padded.begin(), padded.end()))},
        {"bom.gltf", textBytes("\xEF\xBB\xBF" + kMinimal), "invalid glTF JSON: unexpected character at offset 0"},
        {"array.gltf", textBytes("[]"), "invalid glTF JSON: "},
        {"broken.gltf", textBytes("{\"asset\":"), "invalid glTF JSON: " + parserMessage("{\"asset\":")},
        {"v2.gltf", textBytes(R"({"asset":{"version":"2"}})"), "not a glTF 2.x document"},
        {"v20num.gltf", textBytes(R"({"asset":{"version":2.0}})"), "not a glTF 2.x document"},
        {"v20.gltf", textBytes(R"({"asset":{"version":"20"}})"), "not a glTF 2.x document"},
        {"v1.gltf", textBytes(R"({"asset":{"version":"1.0"}})"), "not a glTF 2.x document"},
        {"noasset.gltf", textBytes(R"({"scene":0})"), "not a glTF 2.x document"},
        {"noversion.gltf", textBytes(R"({"asset":{}})"), "not a glTF 2.x document"},
    };
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.bytes);
        Loaded r;
        load(dir / c.name, r);
        EXPECT_FALSE(r.ok) << c.name;
        // The bare "cannot read " stands for a message that ends in the full path, which is added
        // here.
        const std::string expected = c.error == "cannot read " ? c.error + (dir / c.name).string() : c.error;
        EXPECT_EQ(r.error, expected) << c.name;
        // The returned text and the single report entry must be the same, so a caller may show
        // either.
        EXPECT_EQ(r.report.errors, std::vector<std::string>{expected}) << c.name;
    }
    EXPECT_EQ(parserMessage(std::string(padded.begin(), padded.end())).rfind("trailing data", 0), 0u);

    // Missing files and folders cannot be read; readGltf reports just that.
    for (const fs::path& p : {dir / "missing.glb", dir}) {
        GltfReport report = validateGltf(p);
        EXPECT_EQ(report.errors, std::vector<std::string>{"cannot read " + p.string()});
        EXPECT_EQ(report.nodes + report.meshes + report.primitives + report.triangles, 0u);
    }
}

TEST(GltfLoad, GlbChunksAreWalkedToTheEndOfTheFile) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    const std::string doc = withBuffers(R"([{"byteLength":4}])");
    struct Case {
        const char* name;
        Bytes bytes;
        Bytes expectedBin;
    };
    Bytes shortLength = glb({{kJson, textBytes(doc)}, {kBin, {1, 2, 3, 4}}});
    shortLength[8] = 20; // declared total smaller than the file: still read to the end
    Bytes tail = glb({{kJson, textBytes(doc)}, {kBin, {5, 6, 7, 8}}});
    // Five bytes cannot hold the eight of a chunk header, so the walk ends there without an error.
    // A complete header that claims too many bytes is an error, as "past.glb" shows.
    tail.insert(tail.end(), {9, 9, 9, 9, 9}); // a tail shorter than a chunk header
    // Chunks may come in any order and unknown types are skipped. The first JSON chunk that is not
    // empty is used, so "garbage" is never parsed, and the first BIN chunk is used, so the later
    // {3} is ignored. In "binfirst.glb" the buffer keeps all five bytes although the document
    // declares four.
    const std::vector<Case> cases = {
        {"short.glb", shortLength, {1, 2, 3, 4}},
        {"binfirst.glb", glb({{kBin, {1, 2, 3, 4, 5}}, {kJson, textBytes(doc)}}), {1, 2, 3, 4, 5}},
        {"twojson.glb",
         glb({{kJson, textBytes(doc)}, {kJson, textBytes("garbage")}, {kBin, {4, 3, 2, 1}}}),
         {4, 3, 2, 1}},
        {"emptyjson.glb", glb({{kJson, {}}, {kJson, textBytes(doc)}, {kBin, {1, 1, 1, 1}}}), {1, 1, 1, 1}},
        {"unknown.glb",
         glb({{0x12345678, {7}}, {kJson, textBytes(doc)}, {kBin, {2, 2, 2, 2}}, {kBin, {3}}}),
         {2, 2, 2, 2}},
        {"tail.glb", tail, {5, 6, 7, 8}},
        {"spacepad.glb", glb({{kJson, textBytes(doc + "   ")}, {kBin, {0, 0, 0, 0}}}, 2, 0, ' '), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.bytes);
        Loaded r;
        load(dir / c.name, r);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        ASSERT_EQ(r.doc.buffers.size(), 1u) << c.name;
        EXPECT_EQ(bytesOf(r.doc.buffers[0]), c.expectedBin) << c.name;
    }

    // The first BIN chunk wins even when empty: then buffer 0 is too short.
    writeFile(dir / "emptybin.glb", glb({{kJson, textBytes(doc)}, {kBin, {}}, {kBin, {1, 2, 3, 4}}}));
    Loaded r;
    load(dir / "emptybin.glb", r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report.errors, std::vector<std::string>{"buffer 0 is shorter than its declared byteLength"});
}

TEST(GltfLoad, BuffersComeFromDataUrisFilesOrTheBinChunk) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    writeFile(dir / "sub" / "a.bin", Bytes{1, 2, 3, 4});
    // The percent sign is really part of this file's name. The uri "sub/my%20file.bin" finds it
    // and "sub/my file.bin" does not, so uris are used without percent-decoding.
    writeFile(dir / "sub" / "my%20file.bin", Bytes{5, 6});
    writeFile(dir / "empty.bin", Bytes{});
    struct Case {
        std::string buffers;
        std::vector<Bytes> expected; // when the load succeeds
        std::string error;           // else the report's only error
    };
    // A data uri needs a comma and ";base64" anywhere in it, even after the data. Decoding starts
    // behind the comma and stops at "=", so "AAE=garbage!" gives {0, 1}, and "AAE" without padding
    // gives the same. A line break, a space, "-" or "_" makes it invalid. "AAEC" holds the four
    // 6-bit values 0, 0, 4 and 2, which join to the bytes 0, 1, 2.
    const std::vector<Case> cases = {
        {R"([{"uri":"data:application/octet-stream;base64,AAEC","byteLength":3}])", {{0, 1, 2}}, ""},
        {R"([{"uri":"data:application/octet-stream;base64,AA\nEC"}])", {}, "buffer 0 has an invalid data URI"},
        {R"([{"uri":"data:application/octet-stream,AAEC"}])", {}, "buffer 0 has an invalid data URI"},
        {R"([{"uri":"data:;base64"}])", {}, "buffer 0 has an invalid data URI"},
        {R"([{"uri":"data:"}])", {}, "buffer 0 has an invalid data URI"},
        {R"([{"uri":"data:;base64,"}])", {{}}, ""},
        {R"([{"uri":"data:,AAEC;base64"}])", {}, "buffer 0 has an invalid data URI"}, // ';' is not base64
        {R"([{"uri":"data:,AAEC=;base64"}])", {{0, 1, 2}}, ""}, // ";base64" anywhere, '=' ends the data
        {R"([{"uri":"data:x;base64,AAE=garbage!"}])", {{0, 1}}, ""},
        {R"([{"uri":"data:x;base64,AAE"}])", {{0, 1}}, ""},
        {R"([{"uri":"data:x;base64,AA-C"}])", {}, "buffer 0 has an invalid data URI"},
        {R"([{"uri":"data:x;base64,AA_C"}])", {}, "buffer 0 has an invalid data URI"},
        {R"([{"uri":"data:x;base64,AA C"}])", {}, "buffer 0 has an invalid data URI"},
        {R"([{"uri":"data:x;base64,+/+/"}])", {{0xFB, 0xFF, 0xBF}}, ""},
        {R"([{"uri":"sub/a.bin","byteLength":4}])", {{1, 2, 3, 4}}, ""},
        {R"([{"uri":"sub\\a.bin","byteLength":2}])", {{1, 2, 3, 4}}, ""},
        {R"([{"uri":"sub/my%20file.bin"}])", {{5, 6}}, ""},
        {R"([{"uri":"sub/my file.bin"}])", {}, "cannot read buffer file sub/my file.bin"},
        {R"([{"uri":"missing.bin"}])", {}, "cannot read buffer file missing.bin"},
        {R"([{"uri":"empty.bin"}])", {}, "cannot read buffer file empty.bin"},
        {R"([{"uri":"sub"}])", {}, "cannot read buffer file sub"},
        {R"([{"uri":"../a.bin"}])", {}, "buffer 0 uses an unsafe uri '../a.bin'"},
        {R"([{"uri":"a..b.bin"}])", {}, "buffer 0 uses an unsafe uri 'a..b.bin'"},
        {R"([{"uri":"C:a.bin"}])", {}, "buffer 0 uses an unsafe uri 'C:a.bin'"},
        {R"([{"uri":"/etc/passwd"}])", {}, "buffer 0 uses an unsafe uri '/etc/passwd'"},
        {R"([{"uri":"\\\\srv\\x.bin"}])", {}, "buffer 0 uses an unsafe uri '\\\\srv\\x.bin'"},
        {R"([{"uri":"sub/a.bin","byteLength":5}])", {}, "buffer 0 is shorter than its declared byteLength"},
        {R"([{"uri":"sub/a.bin","byteLength":-1}])", {}, "buffer 0 is shorter than its declared byteLength"},
        {R"([{"uri":"sub/a.bin","byteLength":1e300}])", {}, "buffer 0 is shorter than its declared byteLength"},
        {R"([{"uri":"sub/a.bin","byteLength":"9"}])", {{1, 2, 3, 4}}, ""},
        {R"([{"byteLength":0}])", {}, "buffer 0 has no uri and no GLB BIN chunk"},
        {R"([{"uri":5}])", {}, "buffer 0 has no uri and no GLB BIN chunk"},
        {R"([{"uri":"sub/a.bin"},{"uri":""}])", {}, "buffer 1 has no uri and no GLB BIN chunk"},
        {R"([])", {}, ""},
    };
    for (const Case& c : cases) {
        writeFile(dir / "doc.gltf", withBuffers(c.buffers));
        Loaded r;
        load(dir / "doc.gltf", r);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok) << c.buffers << ": " << r.report.errors.front();
            // byteLength is a minimum, not a cut: "sub\\a.bin" declares 2 and still yields all
            // four bytes. A byteLength that is not a number is ignored, and a backslash works as a
            // folder separator.
            EXPECT_EQ(bufferBytes(r.doc), c.expected) << c.buffers;
            EXPECT_TRUE(r.report.warnings.empty()) << c.buffers;
        } else {
            EXPECT_FALSE(r.ok) << c.buffers;
            // Both -1 and 1e300 count as more than the file holds. A uri that is empty or not a
            // string counts as missing, and then even a byteLength of 0 does not help. An empty
            // file is an error, although an empty base64 uri gives a valid buffer of no bytes.
            EXPECT_EQ(r.report.errors, std::vector<std::string>{c.error}) << c.buffers;
        }
    }

    // No "buffers" at all is a warning only.
    writeFile(dir / "none.gltf", kMinimal);
    Loaded none;
    load(dir / "none.gltf", none);
    EXPECT_TRUE(none.ok);
    // The empty array in the cases above loads without this warning; it is the absent member that
    // causes it.
    EXPECT_EQ(none.report.warnings, std::vector<std::string>{"document has no buffers"});

    // In a GLB a buffer with a uri ignores the BIN chunk; a second uri-less buffer fails.
    writeFile(dir / "uri.glb", glb({{kJson, textBytes(withBuffers(R"([{"uri":"sub/a.bin"}])"))}, {kBin, {9, 9}}}));
    Loaded uri;
    load(dir / "uri.glb", uri);
    ASSERT_TRUE(uri.ok);
    EXPECT_EQ(bufferBytes(uri.doc), std::vector<Bytes>{Bytes({1, 2, 3, 4})});
    writeFile(dir / "two.glb", glb({{kJson, textBytes(withBuffers(R"([{},{}])"))}, {kBin, {9, 9}}}));
    Loaded two;
    load(dir / "two.glb", two);
    EXPECT_FALSE(two.ok);
    // Just buffer 0 may take its bytes from the BIN chunk.
    EXPECT_EQ(two.report.errors, std::vector<std::string>{"buffer 1 has no uri and no GLB BIN chunk"});
}

TEST(GltfLoad, SafeUris) {
    // Refused are the empty uri, a leading slash or backslash, a colon anywhere and ".." anywhere,
    // even inside a name as in "a..b.bin". A single dot is accepted. Data uris contain a colon and
    // are refused too, so a buffer that uses one has to be recognised without this check.
    const std::pair<const char*, bool> cases[] = {
        {"a.bin", true},      {"sub/a.bin", true},  {"sub\\a.bin", true},  {"my%20file.bin", true},
        {".hidden", true},    {"", false},          {"../a.bin", false},   {"..\\a.bin", false},
        {"a..b.bin", false},  {"sub/..", false},    {"C:a.bin", false},    {"C:\\x\\a.bin", false},
        {"/abs.bin", false},  {"\\abs.bin", false}, {"\\\\srv\\a", false}, {"file:a.bin", false},
        {"data:x,AA", false}, {"a/./b.bin", true},
    };
    for (const auto& [uri, safe] : cases) EXPECT_EQ(isSafeUri(uri), safe) << uri;
}

TEST(GltfLoad, NumbersFromTheDocumentAreConvertedWithoutOverflow) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The smallest 32-bit value marks a number that cannot be an index. It is negative, so a
    // lookup that refuses negative indices also refuses the marker.
    const std::int32_t bad = std::numeric_limits<std::int32_t>::min();
    // Fractions are cut towards zero before the range counts, so 2147483647.9 still fits and
    // 2147483648.0 does not. Converting a double that is out of range is undefined in C++, so the
    // range has to be tested before the cast.
    const std::pair<double, std::int32_t> indices[] = {
        {0, 0},
        {2.9, 2},
        {-2.9, -2},
        {-1, -1},
        {2147483647.9, 2147483647},
        {2147483648.0, bad},
        {-2147483648.9, bad},
        {-2147483649.0, bad},
        {1e300, bad},
        {-inf, bad},
        {inf, bad},
        {nan, bad},
    };
    for (const auto& [value, expected] : indices) EXPECT_EQ(gltfIndex(value), expected) << value;

    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    // Negative values are refused before the fraction is cut: -0.5 gives the maximum and not 0,
    // while -0.0 equals zero and passes. 18446744073709551616 is 2 to the power 64, the first
    // value too large; the one above it in the list is the nearest smaller double. Returning the
    // maximum makes a later size check fail instead of passing with a small wrapped number.
    const std::pair<double, std::uint64_t> sizes[] = {
        {0, 0},
        {-0.0, 0},
        {3.7, 3},
        {-0.5, big},
        {-1, big},
        {1e19, 10000000000000000000ull},
        {18446744073709549568.0, 18446744073709549568ull},
        {18446744073709551616.0, big},
        {inf, big},
        {nan, big},
    };
    for (const auto& [value, expected] : sizes) EXPECT_EQ(gltfSize(value), expected) << value;

    const float finf = std::numeric_limits<float>::infinity();
    // The values match a cut to a signed 64-bit integer of which the low 32 bits are kept: -2.5
    // becomes -2 and then 0xFFFFFFFE, and 4294967808 is 2 to the power 32 plus 512 and gives 512.
    // Whatever does not fit in 64 bits, including infinity and NaN, gives 0xFFFFFFFF.
    // -9.2233720e18 is exactly the lowest 64-bit value, so it still fits and gives 0.
    const std::pair<float, std::uint32_t> floatIndices[] = {
        {2.9f, 2},
        {0.0f, 0},
        {-1.0f, 0xFFFFFFFFu},
        {-2.5f, 0xFFFFFFFEu},
        {16777216.0f, 16777216},
        {4294967296.0f, 0},
        {4294967808.0f, 512},
        {9.2233715e18f, 0},
        {9.2233720e18f, 0xFFFFFFFFu},
        {-9.2233720e18f, 0},
        {finf, 0xFFFFFFFFu},
        {-finf, 0xFFFFFFFFu},
        {std::nanf(""), 0xFFFFFFFFu},
    };
    for (const auto& [value, expected] : floatIndices) EXPECT_EQ(gltfFloatIndex(value), expected) << value;
}

TEST(GltfLoad, AccessorChecksFailWithOneError) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    Bytes bin(64, 0);
    // View 0 holds exactly two VEC3 of floats. View 1 has a stride of 16 and room for 16 + 12
    // bytes. View 2 would end at byte 68 of a 64-byte buffer, view 3 names a buffer that does not
    // exist, and view 4 has a negative offset.
    const std::string views =
        R"("bufferViews":[{"buffer":0,"byteLength":24},{"buffer":0,"byteOffset":8,"byteLength":28,"byteStride":16},)"
        R"({"buffer":0,"byteOffset":60,"byteLength":8},{"buffer":1,"byteLength":4},{"buffer":0,"byteOffset":-4,"byteLength":4}],)";
    struct Case {
        std::string accessor; // accessor 0
        // The component count the caller asks for; 0 accepts whatever the accessor has.
        int expected;
        std::string error; // empty: reads
        // Which accessor to read. The document has just one, so -1 and 1 are the nearest indices
        // outside it.
        std::int32_t index = 0;
    };
    // 22369622 VEC3 of floats take 268435464 bytes, the first such count above 256 MiB, and a
    // count of -1 is refused as too large as well. The mere presence of "sparse" is enough to
    // refuse an accessor, even when it is null. With a count of 0 there are no bytes to place, so
    // an offset of 1e30 does no harm. Without a bufferView the accessor reads as zeros.
    const std::vector<Case> cases = {
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"bufferView":0})", 3, ""},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":0})", 0, ""},
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"bufferView":0})", 0, "accessor -1 does not exist", -1},
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"bufferView":0})", 0, "accessor 1 does not exist", 1},
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"sparse":null})", 3,
         "accessor 0 uses sparse storage (not supported)"},
        // 5124, a signed 32-bit integer, is no glTF component type.
        {R"({"componentType":5124,"type":"SCALAR","count":1,"bufferView":0})", 1, "accessor 0 has an invalid type"},
        {R"({"componentType":FLOAT,"type":"vec3","count":1,"bufferView":0})", 3, "accessor 0 has an invalid type"},
        {R"({"componentType":FLOAT,"count":1,"bufferView":0})", 0, "accessor 0 has an invalid type"},
        {R"({"componentType":"FLOAT","type":"VEC3","count":1})", 0, "accessor 0 has an invalid type"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":0})", 2,
         "accessor 0 has the wrong component count"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1e12})", 3, "accessor 0 is too large"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":22369622})", 3, "accessor 0 is too large"},
        {R"({"componentType":FLOAT,"type":"MAT4","count":-1})", 0, "accessor 0 is too large"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":9})", 3,
         "accessor 0 references a missing bufferView"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":-1})", 3,
         "accessor 0 references a missing bufferView"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":3})", 3,
         "bufferView 3 references a missing buffer"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":2})", 3,
         "bufferView 2 extends past the end of its buffer"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":4})", 3,
         "bufferView 4 extends past the end of its buffer"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":3,"bufferView":0})", 3,
         "accessor 0 extends past its bufferView"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"bufferView":0,"byteOffset":1})", 3,
         "accessor 0 extends past its bufferView"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"bufferView":0,"byteOffset":-1})", 3,
         "accessor 0 extends past its bufferView"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"bufferView":1})", 3, ""}, // stride 16: 16+12 = 28
        {R"({"componentType":FLOAT,"type":"VEC3","count":2,"bufferView":1,"byteOffset":1})", 3,
         "accessor 0 extends past its bufferView"},
        {R"({"componentType":FLOAT,"type":"VEC3","count":0,"bufferView":0,"byteOffset":1e30})", 3, ""},
        {R"({"componentType":FLOAT,"type":"VEC3","count":4})", 3, ""},
    };
    for (const Case& c : cases) {
        writeFile(dir / "doc.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + dataUri(bin) + R"("}],)" +
                                        views + R"("accessors":[)" + test::gltfText(c.accessor) + "]}");
        Loaded r;
        load(dir / "doc.gltf", r);
        ASSERT_TRUE(r.ok);
        std::vector<float> values;
        // Starts at a wrong value, so a successful read that did not set the count would fail the
        // size check below.
        std::uint64_t count = 99;
        const bool ok = readAccessor(r.doc, c.index, c.expected, values, &count);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << c.accessor << ": " << (r.report.errors.empty() ? "" : r.report.errors[0]);
            // The accessors that read successfully here are all VEC3, hence three floats per
            // element.
            EXPECT_EQ(values.size(), count * 3) << c.accessor;
        } else {
            EXPECT_FALSE(ok) << c.accessor;
            EXPECT_EQ(r.report.errors, std::vector<std::string>{c.error}) << c.accessor;
        }
    }
}

TEST(GltfLoad, AccessorValuesAreConvertedPerComponentType) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    Bytes bin;
    put<std::int8_t>(bin, {-128, 127, -1, 0});                                       // 0
    put<std::uint8_t>(bin, {255, 0, 128, 1});                                        // 4
    put<std::int16_t>(bin, {-32768, 32767});                                         // 8
    put<std::uint16_t>(bin, {65535, 2});                                             // 12
    // 16777217 is the first whole number a float cannot hold and reads back as 16777216;
    // 4294967295 likewise rounds up to 4294967296.
    put<std::uint32_t>(bin, {16777217u, 4294967295u});                               // 16
    put<float>(bin, {1.5f, -std::numeric_limits<float>::infinity(), std::nanf("")}); // 24
    put<float>(bin, {1, 2, 3, 4, 5, 6, 7, 8}); // 36: strided and interleaved reads
    struct Case {
        std::string accessor;
        std::vector<float> expected;
    };
    // Normalized signed values are divided by 127 or 32767 and held at -1, as -128 / 127 would
    // fall below it. Unsigned ones are divided by 255 or 65535. For UNSIGNED_INT and FLOAT the
    // flag changes nothing.
    const std::vector<Case> cases = {
        {R"({"componentType":BYTE,"type":"VEC4","count":1,"bufferView":0,"normalized":true})", {-1, 1, -1.0f / 127, 0}},
        {R"({"componentType":BYTE,"type":"VEC4","count":1,"bufferView":0})", {-128, 127, -1, 0}},
        {R"({"componentType":UNSIGNED_BYTE,"type":"VEC4","count":1,"bufferView":0,"byteOffset":4,"normalized":true})",
         {1, 0, 128.0f / 255, 1.0f / 255}},
        {R"({"componentType":SHORT,"type":"VEC2","count":1,"bufferView":0,"byteOffset":8,"normalized":true})", {-1, 1}},
        {R"({"componentType":SHORT,"type":"SCALAR","count":2,"bufferView":0,"byteOffset":8})", {-32768, 32767}},
        {R"({"componentType":UNSIGNED_SHORT,"type":"VEC2","count":1,"bufferView":0,"byteOffset":12,"normalized":true})",
         {1, 2.0f / 65535}},
        {R"({"componentType":UNSIGNED_INT,"type":"VEC2","count":1,"bufferView":0,"byteOffset":16,"normalized":true})",
         {16777216, 4294967296.0f}},
        {R"({"componentType":FLOAT,"type":"SCALAR","count":1,"bufferView":0,"byteOffset":24,"normalized":true})",
         {1.5f}},
        {R"({"componentType":FLOAT,"type":"VEC2","count":2,"bufferView":1})", {1, 2, 5, 6}},       // stride 16
        {R"({"componentType":FLOAT,"type":"VEC2","count":3,"bufferView":2})", {1, 2, 2, 3, 3, 4}}, // stride 4 < element
        {R"({"componentType":FLOAT,"type":"SCALAR","count":2,"bufferView":1,"byteOffset":12})", {4, 8}},
        {R"({"componentType":FLOAT,"type":"VEC3","count":4})", std::vector<float>(12, 0.0f)},
    };
    // Views 1 and 2 start at the same eight floats, at byte 36. Stride 16 takes a pair and skips a
    // pair: (1, 2), (5, 6). Stride 4 is shorter than the 8-byte element, so the pairs overlap as
    // (1, 2), (2, 3), (3, 4), and the last ends at 2 * 4 + 8 = 16, exactly the length of the view.
    const std::string head = R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + dataUri(bin) +
                             R"("}],"bufferViews":[{"buffer":0,"byteLength":36},)"
                             R"({"buffer":0,"byteOffset":36,"byteLength":32,"byteStride":16},)"
                             R"({"buffer":0,"byteOffset":36,"byteLength":16,"byteStride":4}],"accessors":[)";
    for (const Case& c : cases) {
        writeFile(dir / "doc.gltf", head + test::gltfText(c.accessor) + "]}");
        Loaded r;
        load(dir / "doc.gltf", r);
        ASSERT_TRUE(r.ok);
        std::vector<float> values;
        ASSERT_TRUE(readAccessor(r.doc, 0, 0, values)) << c.accessor << ": " << r.report.errors[0];
        EXPECT_EQ(values, c.expected) << c.accessor;
    }
    // Infinities and NaN of float data come through as stored.
    writeFile(
        dir / "doc.gltf",
        head + test::gltfText(R"({"componentType":FLOAT,"type":"VEC3","count":1,"bufferView":0,"byteOffset":24}]})"));
    Loaded r;
    load(dir / "doc.gltf", r);
    std::vector<float> values;
    ASSERT_TRUE(readAccessor(r.doc, 0, 3, values));
    // Tested value by value, because NaN is not equal to itself and a comparison of whole vectors
    // would fail.
    EXPECT_EQ(values[0], 1.5f);
    EXPECT_TRUE(std::isinf(values[1]) && values[1] < 0);
    EXPECT_TRUE(std::isnan(values[2]));
}

TEST(GltfLoad, ReadFileBytesReadsWholeFilesOrNothing) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    Bytes big(300000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    writeFile(dir / "big.bin", big);
    EXPECT_EQ(readFileBytes(dir / "big.bin"), big);
    writeFile(dir / "empty.bin", Bytes{});
    // An empty file gives the same empty result as a missing one or a folder, so callers cannot
    // tell them apart; that is why the loader reports an empty buffer file as one it cannot read.
    EXPECT_TRUE(readFileBytes(dir / "empty.bin").empty());
    EXPECT_TRUE(readFileBytes(dir / "missing.bin").empty());
    EXPECT_TRUE(readFileBytes(dir).empty());
    EXPECT_EQ(readFileGltfBytes(dir / "big.bin").toVector(), big);
    // From 8 MiB on the bytes land in storage of whole huge pages; an odd size
    // shows that the rounding up stays out of the bytes.
    Bytes large((9u << 20) + 3);
    // 13 times a MiB is a multiple of 256, so without the shifted term every MiB would hold the
    // same bytes, and blocks read twice or in the wrong order would go unnoticed.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + (i >> 20));
    writeFile(dir / "large.bin", large);
    const GltfBytes largeBytes = readFileGltfBytes(dir / "large.bin");
    EXPECT_EQ(largeBytes.size(), large.size());
    EXPECT_TRUE(largeBytes.toVector() == large);
    // The last three bytes lie past the last whole MiB, where an error in the rounding would show
    // first.
    EXPECT_TRUE(largeBytes.view(large.size() - 3, 3).toVector() == Bytes(large.end() - 3, large.end()));
    EXPECT_TRUE(readFileGltfBytes(dir / "empty.bin").empty());
    EXPECT_TRUE(readFileGltfBytes(dir / "missing.bin").empty());
    EXPECT_TRUE(readFileGltfBytes(dir).empty());
    // Files under /proc report a size of 0 although they have content, so a reader that trusted
    // the reported size would return nothing.
    const GltfBytes proc = readFileGltfBytes("/proc/self/status");
    EXPECT_NE(std::string(proc.data(), proc.data() + proc.size()).find("Name:"), std::string::npos);
    // A file whose size the system does not know in advance is read to its end.
    const Bytes status = readFileBytes("/proc/self/status");
    EXPECT_NE(std::string(status.begin(), status.end()).find("Name:"), std::string::npos);
}

TEST(GltfLoad, AllocationsThatCannotBeMetBecomeAnError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a refused allocation instead of throwing std::bad_alloc";
#endif
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    // A sparse buffer file far larger than any memory: the read must refuse it
    // with a message, not end the process.
    const fs::path huge = dir / "huge.bin";
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The cast comes before the shift because shifting a 32-bit int by 43 would be undefined.
        // 1 << 43 bytes are 8 TiB, but a sparse file takes up almost no disk space.
        const bool sized = ::ftruncate(fd, off_t(1) << 43) == 0;
        ::close(fd);
        // The descriptor is already closed at this point, so skipping does not leak it.
        if (!sized) GTEST_SKIP() << "this file system cannot hold a sparse 8 TiB file";
    }
    // No byteLength is declared, so the size of the file alone must cause the refusal.
    writeFile(dir / "doc.gltf", withBuffers(R"([{"uri":"huge.bin"}])"));
    std::vector<Mesh> meshes;
    GltfReport report;
    std::string error;
    // The read's budget refuses it before anything is allocated.
    const std::string refused =
        "cannot read buffer file huge.bin: the document and its buffer files are larger than 268435456 bytes";
    // Runs the complete reader rather than the load helper, to show that the refusal reaches the
    // caller both as the returned text and as the only entry in the report.
    EXPECT_FALSE(readGltf(dir / "doc.gltf", meshes, report, error));
    EXPECT_EQ(error, refused);
    EXPECT_EQ(report.errors, std::vector<std::string>{refused});
    fs::remove(huge);
}
