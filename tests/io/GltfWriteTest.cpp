/*
 * Checks what the glTF writers leave on disk: the byte layout of a GLB, the text, .bin and
 * textures of a .gltf, and the rule that a refused or failed export keeps the old files. The tests
 * on files build a small ExportScene, write it into a scratch folder of their own, and compare the
 * raw bytes with a fresh buildGltf result or read the file back through validateGltf. Size limits
 * are tried twice: on real files with a small limit passed in, and through glbFits with numbers
 * alone. Error texts are compared word for word, so rewording a message in the writer means
 * changing it here too.
 */
#include "io/GltfWriter.h"

#include "core/Json.h"
#include "io/GltfBuilder.h"
#include "io/GltfReader.h"

#include "GltfTestSupport.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace twk;
using namespace twk::test;
namespace fs = std::filesystem;

namespace {

// The material is given by name and has to match the ExportMaterial in texturedScene; a test that
// renames one must rename the other.
Mesh quad() {
    Mesh m;
    m.name = "wall";
    m.material = "concrete";
    m.addQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1});
    return m;
}

// The image sizes matter. 13 bytes is not a multiple of 4, so whatever follows the albedo in a GLB
// shows whether it was aligned, while 8 bytes is a bare PNG signature with no fill left. Without
// images the scene keeps its material and its mesh, so only the textures drop out.
ExportScene texturedScene(bool withImages) {
    ExportScene scene;
    ExportMaterial m;
    m.name = "concrete";
    if (withImages) {
        m.albedoPng = pngBytes(13, 1);
        m.normalPng = pngBytes(8, 2);
    }
    scene.materials.push_back(m);
    scene.addNode("barn", -1);
    scene.nodes[0].meshes.push_back(quad());
    return scene;
}

} // namespace

TEST(GltfWrite, GlbOfOneEmptyNodeHasPaddedJsonAndNoBinChunk) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    // Stops the test here, because with an empty dir the paths below would become relative and
    // land in the current folder.
    ASSERT_FALSE(dir.empty()) << scratch.error();
    ExportScene scene;
    scene.addNode("root", -1);
    std::string error;
    ASSERT_TRUE(writeGlb(scene, dir / "sub" / "one.glb", error)) << error;
    const Bytes file = readBytes(dir / "sub" / "one.glb");
    // u32At does not check bounds, so the size has to be known before the header fields are read
    // at offsets 0 to 16.
    ASSERT_GE(file.size(), 28u);
    EXPECT_EQ(u32At(file, 0), 0x46546C67u);
    EXPECT_EQ(u32At(file, 4), 2u);
    EXPECT_EQ(u32At(file, 8), file.size());
    // The file header takes 12 bytes, then come the JSON chunk's length at 12, its type at 16 and
    // its data from 20.
    const std::uint32_t j = u32At(file, 12);
    EXPECT_EQ(j % 4, 0u);
    EXPECT_EQ(u32At(file, 16), 0x4E4F534Au);
    ASSERT_EQ(file.size(), 20u + j) << "a buffer of no bytes has no BIN chunk";

    // The chunk is the compact document, padded with spaces.
    GltfOutput out;
    // Builds the same scene in memory to get the unpadded document, which the file alone cannot
    // tell apart from its padding.
    ASSERT_TRUE(buildGltf(scene, true, "", out, error));
    std::string json = out.json.dump();
    // If a change to the document makes its length a multiple of 4, the padding check below would
    // compare two empty strings. Changing the node's name by a letter brings the case back.
    ASSERT_NE(json.size() % 4, 0u) << "the padding case needs a length that is not a multiple of 4";
    const std::string chunk(file.begin() + 20, file.begin() + 20 + j);
    EXPECT_EQ(chunk.substr(0, json.size()), json);
    EXPECT_EQ(chunk.substr(json.size()), std::string(j - json.size(), ' '));
}

TEST(GltfWrite, ASceneWithoutMeshesReadsBackAndHasNoEmptyArrays) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    ExportScene scene;
    scene.addNode("root", -1);
    scene.addNode("child", 0);
    std::string error;
    ASSERT_TRUE(writeGltf(scene, dir / "empty.gltf", error)) << error;
    ASSERT_TRUE(writeGlb(scene, dir / "empty.glb", error)) << error;
    EXPECT_FALSE(fs::exists(dir / "empty.bin")) << "no buffer file for a buffer of no bytes";
    const std::string text = readFile(dir / "empty.gltf");
    // The glTF schema asks for at least one item in its arrays, so a collection with nothing in it
    // has to be left out, not written as [].
    EXPECT_EQ(text.find("[]"), std::string::npos) << text;
    EXPECT_EQ(text.find("buffers"), std::string::npos) << text;
    for (const char* name : {"empty.gltf", "empty.glb"}) {
        const GltfReport report = validateGltf(dir / name);
        EXPECT_TRUE(report.errors.empty()) << name << ": " << (report.errors.empty() ? "" : report.errors[0]);
        EXPECT_EQ(report.nodes, 2u) << name;
    }
}

TEST(GltfWrite, TexturesOfAnyMaterialNameStayInTheTexturesFolder) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    ExportScene scene = texturedScene(true);
    scene.materials[0].name = "../../escaped";
    // Renamed together with the material, so that the mesh still refers to it.
    scene.nodes[0].meshes[0].material = "../../escaped";
    std::string error;
    ASSERT_TRUE(writeGltf(scene, dir / "a" / "b" / "x.gltf", error)) << error;
    std::vector<std::string> files;
    // The scan starts two levels above the output, so a file that climbed out would be listed.
    // Joined to a/b/textures, the name would give a/escaped_albedo.png; joined to a/b, it would
    // land directly in dir.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
    // Directory iteration has no fixed order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a/b/textures/material0_albedo.png", "a/b/textures/material0_normal.png",
                                               "a/b/x.bin", "a/b/x.gltf"}));
    EXPECT_TRUE(validateGltf(dir / "a" / "b" / "x.gltf").errors.empty());
}

TEST(GltfWrite, GlbEmbedsImagesAndPadsTheBinChunk) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    std::string error;
    ASSERT_TRUE(writeGlb(texturedScene(true), dir / "t.glb", error)) << error;
    const Bytes file = readBytes(dir / "t.glb");
    const std::uint32_t j = u32At(file, 12);
    // The BIN chunk's own 8-byte header follows the JSON data: its length is at 20 + j and its
    // data starts at 28 + j.
    const std::uint32_t b = u32At(file, 20 + j);
    EXPECT_EQ(b % 4, 0u);
    EXPECT_EQ(file.size(), 28u + j + b);
    JsonValue doc;
    ASSERT_TRUE(parseJson(std::string(file.begin() + 20, file.begin() + 20 + j), doc, error)) << error;
    // The exact text also proves that the buffer has no uri, which is how a GLB buffer refers to
    // the BIN chunk. Its byteLength is the padded length b.
    EXPECT_EQ(doc.find("buffers")->dump(), "[{\"byteLength\":" + std::to_string(b) + "}]");
    EXPECT_EQ(doc.find("images")->items[0].getString("mimeType"), "image/png");
    // The albedo's 13 bytes open the BIN chunk, the normal map's follow at 16.
    EXPECT_EQ(Bytes(file.begin() + 28 + j, file.begin() + 28 + j + 13), pngBytes(13, 1));
    // 13 rounds up to 16, and the normal map's 8 bytes end at 24.
    EXPECT_EQ(Bytes(file.begin() + 28 + j + 16, file.begin() + 28 + j + 24), pngBytes(8, 2));
}

TEST(GltfWrite, GltfWritesTextBinAndTextures) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    std::string error;
    const ExportScene scene = texturedScene(true);
    ASSERT_TRUE(writeGltf(scene, dir / "out" / "barn.gltf", error)) << error;
    const std::string text = readFile(dir / "out" / "barn.gltf");
    GltfOutput out;
    // The expected output comes from the builder, given the .bin name that the writer should
    // derive from barn.gltf. This test therefore covers how the parts reach the disk, not whether
    // the document itself is right.
    ASSERT_TRUE(buildGltf(scene, false, "barn.bin", out, error));
    EXPECT_EQ(text, out.json.dump(2));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The text ends with the document's closing brace, without a newline.
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\"uri\": \"barn.bin\""), std::string::npos);
    EXPECT_EQ(readBytes(dir / "out" / "barn.bin"), out.bin);
    EXPECT_EQ(out.bin.size(), static_cast<std::size_t>(out.json.find("buffers")->items[0].getNumber("byteLength")));
    EXPECT_EQ(readBytes(dir / "out" / "textures" / "concrete_albedo.png"), pngBytes(13, 1));
    EXPECT_EQ(readBytes(dir / "out" / "textures" / "concrete_normal.png"), pngBytes(8, 2));

    // Only the last extension goes; without images there is no textures folder.
    ASSERT_TRUE(writeGltf(texturedScene(false), dir / "plain" / "a.b.gltf", error)) << error;
    // Cutting at the first dot would give a.bin, which a neighbour such as a.c.gltf would then
    // share.
    EXPECT_TRUE(fs::is_regular_file(dir / "plain" / "a.b.bin"));
    EXPECT_FALSE(fs::exists(dir / "plain" / "textures"));
    EXPECT_NE(readFile(dir / "plain" / "a.b.gltf").find("\"uri\": \"a.b.bin\""), std::string::npos);
}

TEST(GltfWrite, FilesPastTheReadersLimitAreRefusedBeforeAnythingIsWritten) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    constexpr std::uint64_t mib = 1u << 20;
    EXPECT_EQ(kGltfReaderLimit, 268435456u);
    std::string error;
    // The reader holds a GLB's JSON and geometry, never its images: 2,000 meshes whose document is
    // near half of them pass 2 MiB and are refused before anything is written, an old file kept;
    // a 3 MiB image is written and read back.
    ExportScene meshes;
    // Eight quads in one mesh, the first from quad() and seven added here, to give the geometry
    // its share of the size beside the JSON.
    Mesh strip = quad();
    for (int i = 1; i < 8; ++i) strip.addQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1});
    for (int i = 0; i < 2000; ++i) {
        meshes.addNode("n" + std::to_string(i), -1);
        meshes.nodes.back().meshes = {strip};
    }
    writeFile(dir / "old.glb", "old");
    // A limit of 0 turns the reader's limit off, so the real size can be measured first and the
    // limits below set around it.
    ASSERT_TRUE(writeGlb(meshes, dir / "whole.glb", error, 0)) << error;
    const std::uint64_t held = fs::file_size(dir / "whole.glb") - 28; // the header and the chunk headers
    fs::remove(dir / "whole.glb");
    EXPECT_FALSE(writeGlb(meshes, dir / "old.glb", error, 2 * mib));
    // The size is rounded up and the limit down, so the message never shows two equal numbers.
    // With held at 2,500,000 bytes and a limit one byte lower, it would read 3 MiB against 2 MiB.
    EXPECT_EQ(error,
              "export too large for a glTF reader (" + std::to_string((held + mib - 1) / mib) + " MiB, limit 2 MiB)");
    EXPECT_EQ(readFile(dir / "old.glb"), "old");
    // Exactly at the limit it is written; a byte less is refused by the exact size.
    EXPECT_FALSE(writeGlb(meshes, dir / "edge.glb", error, held - 1));
    EXPECT_EQ(error, "export too large for a glTF reader (" + std::to_string((held + mib - 1) / mib) + " MiB, limit " +
                         std::to_string((held - 1) / mib) + " MiB)");
    EXPECT_FALSE(fs::exists(dir / "edge.glb"));
    // The limit is inclusive: held bytes pass with a limit of held.
    ASSERT_TRUE(writeGlb(meshes, dir / "edge.glb", error, held)) << error;
    EXPECT_TRUE(validateGltf(dir / "edge.glb").errors.empty());

    ExportScene big = texturedScene(false);
    big.materials[0].albedoPng = pngBytes(3 * mib, 1);
    // The image alone is larger than the limit of 2 MiB, so this succeeds only if images are left
    // out of the count.
    ASSERT_TRUE(writeGlb(big, dir / "big.glb", error, 2 * mib)) << error;
    EXPECT_GT(fs::file_size(dir / "big.glb"), 3 * mib);
    const GltfReport report = validateGltf(dir / "big.glb");
    // gtest evaluates the streamed message only when the check fails, and then there is a first
    // error to show.
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(report.textures, 1u);

    // A .gltf counts itself and its .bin, not the textures beside it, which the reader never loads.
    ASSERT_TRUE(writeGltf(big, dir / "t" / "big.gltf", error, mib)) << error;
    EXPECT_EQ(fs::file_size(dir / "t" / "textures" / "concrete_albedo.png"), 3 * mib);
    ExportScene dense = texturedScene(false);
    // Together with the quad already there this makes 10,001. The message below says 2 MiB, so the
    // text and .bin must come to more than 1 MiB and at most 2, or roughly 105 to 209 bytes a
    // quad. A change to the vertex layout may need another count.
    for (int i = 0; i < 10000; ++i)
        dense.nodes[0].meshes[0].addQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1});
    EXPECT_FALSE(writeGltf(dense, dir / "d" / "dense.gltf", error, mib));
    EXPECT_EQ(error, "export too large for a glTF reader (2 MiB, limit 1 MiB)");
    // Not even the folder exists, so the size check has to come before the folder is created.
    EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST(GltfWrite, BareFileNamesGoToTheCurrentFolder) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. The results are kept in bools and checked
    // after it is restored, because an ASSERT in between would return early and leave later tests
    // in the scratch folder.
    fs::current_path(dir);
    std::string error;
    const bool glbOk = writeGlb(texturedScene(true), "here.glb", error);
    const bool gltfOk = writeGltf(texturedScene(true), "here.gltf", error);
    fs::current_path(before);
    EXPECT_TRUE(glbOk && gltfOk) << error;
    EXPECT_TRUE(fs::is_regular_file(dir / "here.glb"));
    EXPECT_TRUE(fs::is_regular_file(dir / "here.bin"));
    EXPECT_TRUE(fs::is_regular_file(dir / "textures" / "concrete_normal.png"));
}

TEST(GltfWrite, FailuresNameTheFileAndLeaveEveryOldFile) {
    const twk::test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty()) << scratch.error();
    std::string error;

    // .bin blocked by a folder: the message names the bin alone, and no .gltf appears either.
    fs::create_directories(dir / "out" / "barn.bin");
    EXPECT_FALSE(writeGltf(texturedScene(false), dir / "out" / "barn.gltf", error));
    EXPECT_EQ(error, "cannot replace barn.bin: is a folder");
    EXPECT_FALSE(fs::exists(dir / "out" / "barn.gltf"));

    // A texture blocked: its relative path; the old .gltf stays, nothing else is written.
    writeFile(dir / "tex" / "barn.gltf", std::string("old"));
    fs::create_directories(dir / "tex" / "textures" / "concrete_albedo.png");
    EXPECT_FALSE(writeGltf(texturedScene(true), dir / "tex" / "barn.gltf", error));
    // Files beside the output are named relative to its folder, while the output itself is named
    // by the path the caller gave, as the checks on x.glb show.
    EXPECT_EQ(error, "cannot replace textures/concrete_albedo.png: is a folder");
    EXPECT_EQ(readFile(dir / "tex" / "barn.gltf"), "old");
    // Neither the .bin nor the other texture was written, so the targets have to be checked before
    // the first one is replaced.
    EXPECT_FALSE(fs::exists(dir / "tex" / "barn.bin"));
    EXPECT_FALSE(fs::exists(dir / "tex" / "textures" / "concrete_normal.png"));

    // The output itself is a folder, or a device that must never be replaced.
    fs::create_directories(dir / "x.glb");
    EXPECT_FALSE(writeGlb(texturedScene(true), dir / "x.glb", error));
    EXPECT_EQ(error, "cannot replace " + (dir / "x.glb").string() + ": is a folder");
    EXPECT_FALSE(writeGlb(texturedScene(true), "/dev/full", error));
    EXPECT_EQ(error, "cannot replace /dev/full: not a regular file");

    // Writing fails part-way (a file-size limit): every old file stays, no new one or
    // temporary file or folder is left.
    const fs::path full = dir / "full";
    writeFile(full / "barn.gltf", std::string("old gltf"));
    writeFile(full / "barn.bin", std::string("old bin"));
    // The limit applies in a child process so that it cannot hamper the rest of the tests. The
    // messages are compared inside the lambda, as only its bool comes back. The textures of 13 and
    // 8 bytes fit within the limit and the .gltf text does not, so an export can fail after some
    // of its files were accepted.
    EXPECT_TRUE(twk::test::inChildWithFileSizeLimit(64, [&] {
        std::string childError;
        return !writeGltf(texturedScene(true), full / "barn.gltf", childError) &&
               childError == "cannot write " + (full / "barn.gltf").string() + ": File too large" &&
               !writeGlb(texturedScene(true), full / "new.glb", childError) &&
               childError == "cannot write " + (full / "new.glb").string() + ": File too large";
    }));
    EXPECT_EQ(readFile(full / "barn.gltf"), "old gltf");
    EXPECT_EQ(readFile(full / "barn.bin"), "old bin");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(full)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The exact list also rules out new.glb and a leftover textures folder.
    EXPECT_EQ(left, (std::vector<std::string>{"barn.bin", "barn.gltf"}));

    // The folder is a regular file.
    writeFile(dir / "file", std::string("x"));
    for (const fs::path& target : {dir / "file" / "a.glb", dir / "file" / "deeper" / "a.gltf"}) {
        const bool ok = target.extension() == ".glb" ? writeGlb(texturedScene(true), target, error)
                                                     : writeGltf(texturedScene(true), target, error);
        EXPECT_FALSE(ok);
        // The message names the whole folder that was wanted, even for file/deeper, where the part
        // that blocks it is one level up.
        EXPECT_EQ(error, "cannot create " + target.parent_path().string() + ": Not a directory");
    }
    EXPECT_FALSE(createOutputFolder(dir / "file" / "a.glb", error));
    // Takes the path of the output, not of the folder. A bare name has no folder to create, which
    // counts as success.
    EXPECT_TRUE(createOutputFolder("bare.glb", error));

    // A scene the builder refuses writes nothing.
    ExportScene bad;
    // The first node has index 0, so this one names itself as its parent.
    bad.addNode("n", 0);
    EXPECT_FALSE(writeGlb(bad, dir / "bad" / "b.glb", error));
    EXPECT_EQ(error, "node 'n' has an invalid parent");
    EXPECT_FALSE(writeGltf(bad, dir / "bad" / "b.gltf", error));
    EXPECT_FALSE(fs::exists(dir / "bad"));
}

TEST(GltfWrite, AGlbHoldsGeometryWithinTheReadersLimitAndAllWithinTheFormats) {
    // What a reader holds is the padded JSON and the geometry; the file adds its 28 bytes of
    // headers (20 without a BIN chunk) and the images, within the 32-bit total length.
    const std::uint64_t mib = 1 << 20, limit = 0xFFFFFFFFull;
    const std::string reader = "export too large for a glTF reader (257 MiB, limit 256 MiB)";
    const std::string format = "export too large for the GLB format (4096 MiB, limit 4095 MiB)";
    // json is the length before padding. bin is the whole BIN chunk and already includes the
    // images, so the geometry is bin - images. A maxBytes of 0 means no reader limit, and an empty
    // error means the sizes fit.
    struct Case {
        std::uint64_t json, bin, images, maxBytes;
        std::string error;
    };
    // The case at exactly 4 GiB - 1 adds 28 + 8 + (limit - 36) = limit, with bin taken as given
    // and not padded again; its geometry is only 64 bytes, well within the reader's limit. The
    // last two cases guard against wrapping: a JSON of 2^64 - 5 pads to 2^64 - 4, and 20 more
    // bytes of headers would wrap to 16, which looks as if it fits.
    const Case cases[] = {{0, 0, 0, 256 * mib, ""},
                          {256 * mib - 4, 4, 0, 256 * mib, ""},
                          {256 * mib - 3, 0, 0, 256 * mib, ""}, // padded to 256 MiB
                          {256 * mib + 1, 0, 0, 256 * mib, reader},
                          {4, 256 * mib - 3, 0, 256 * mib, reader},
                          {4, 256 * mib, 256 * mib, 256 * mib, ""},
                          {8, limit - 36, limit - 100, 256 * mib, ""}, // exactly 4 GiB - 1
                          {8, limit - 35, limit - 100, 256 * mib, format},
                          {limit - 23, 0, 0, 0, ""}, // padded to 4 GiB - 24, no BIN chunk
                          {limit - 22, 0, 0, 0, format},
                          {~0ull - 4, 0, 0, 0, "export too large for the GLB format ("},
                          {0, ~0ull - 4, ~0ull - 4, 0, "export too large for the GLB format ("}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(glbFits(c.json, c.bin, c.images, c.maxBytes, error), c.error.empty()) << c.json << " + " << c.bin;
        // Compares only as much as the case gives, so the two huge cases leave the printed number
        // open, and a case that fits is judged by the return value alone.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.json << " + " << c.bin;
    }
}

TEST(GltfWrite, AppendU32IsLittleEndian) {
    Bytes b = {9};
    appendU32(b, 0x46546C67u);
    appendU32(b, 0);
    // The 9 that was there stays in front, and the low byte 0x67 comes first. Zero still takes
    // four bytes.
    EXPECT_EQ(b, (Bytes{9, 0x67, 0x6C, 0x54, 0x46, 0, 0, 0, 0}));
}
