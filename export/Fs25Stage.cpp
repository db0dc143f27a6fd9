/*
 * Stages a generated asset as OBJ files with a JSON manifest and words the instructions for the
 * manual steps that follow. The writeFs25Stage overload that takes a group just collects files in
 * it, and its caller commits; the other overload owns a group, calls the first and commits, so the
 * files appear together. The cancel flag is looked at between steps, with a last look before the
 * commit. The instructions share no state with the staging and depend on the item and the detected
 * tools alone.
 */
#include "export/Fs25Stage.h"

#include "core/Json.h"
#include "io/ObjWriter.h"
#include "io/SafePath.h"
#include "platform/AtomicWrite.h"

#include <charconv>
#include <system_error>

#ifndef TWK_GIANTS_DOWNLOAD_URL
// A build may define its own value. It must be a string literal, because fs25NextStepsText joins
// it to the neighbouring literals at compile time.
#define TWK_GIANTS_DOWNLOAD_URL "https://gdn.giants-software.com/downloads.php"
#endif

namespace twk {

namespace {

// Used by the early check and by the commit result, so a caller sees the same text whichever of
// them finds the file.
constexpr const char* kStageExists = "output exists; refusing to overwrite without --overwrite";

// A null flag means the work cannot be cancelled. The error text is touched only when the answer
// is true.
bool cancelled(const std::atomic<bool>* cancel, std::string& error) {
    if (cancel == nullptr || !cancel->load()) return false;
    error = "cancelled";
    return true;
}

// The default float form of a text stream ("%g": six significant digits, the shorter of plain
// and exponent notation), without the locale.
std::string streamFloat(float value) {
    // For example 1.5 stays "1.5" and 1234567 becomes "1.23457e+06", both valid JSON numbers. A
    // locale with a decimal comma would break the manifest.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 6);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string jsonString(const std::string& bytes) {
    std::string out;
    appendJsonString(out, bytes);
    return out;
}

// The manifest is a text-mode file on the system it came from, so every line ends in CR LF.
std::string manifestText(const GeneratedAsset& asset, const std::string& name) {
    // Three indices make a triangle, so LODs with 36 and 12 indices give "12, 4". Without LODs the
    // text is empty and the manifest shows an empty array.
    std::string counts;
    for (std::size_t i = 0; i < asset.lods.size(); ++i) {
        if (i) counts += ", ";
        counts += std::to_string(asset.lods[i].indices.size() / 3);
    }
    // An asset without LODs gets zero bounds, so the manifest keeps the same keys.
    Bounds b{};
    if (!asset.lods.empty()) b = asset.lods.front().bounds();

    std::string t;
    t += "{\r\n";
    t += "  \"target\": \"fs25\",\r\n";
    t += "  \"stage\": \"intermediate\",\r\n";
    t += "  \"units\": \"metres\",\r\n";
    t += "  \"upAxis\": \"Y\",\r\n";
    // The name is escaped so that a control byte in it still gives valid JSON.
    t += "  \"mesh\": " + jsonString(name + ".obj") + ",\r\n";
    // The suffix must match the name that writeFs25Stage passes to writeObj for the collision
    // mesh.
    t += "  \"collision\": " + jsonString(name + "_collision.obj") + ",\r\n";
    t += "  \"lodTriangles\": [" + counts + "],\r\n";
    t += "  \"bounds\": {\"min\": [" + streamFloat(b.min.x) + ", " + streamFloat(b.min.y) + ", " +
         streamFloat(b.min.z) + "], \"max\": [" + streamFloat(b.max.x) + ", " + streamFloat(b.max.y) + ", " +
         streamFloat(b.max.z) + "]},\r\n";
    t += "  \"next\": \"Import OBJ into Blender, export with the GIANTS I3D exporter, then author placeable "
         "XML.\"\r\n";
    t += "}\r\n";
    return t;
}

} // namespace

// Adds to the group without committing it. After a false return the group may already hold some of
// the files, so the caller must not commit it.
bool writeFs25Stage(const GeneratedAsset& asset, const std::filesystem::path& folder, const std::string& name,
                    bool overwrite, platform::ReplacingFileGroup& group, std::string& error,
                    const std::atomic<bool>* cancel) {
    // Checked before anything touches the disk.
    if (!isSafeRelativePath(folder)) {
        error = "unsafe output path";
        return false;
    }
    std::error_code ec;
    // An early refusal that saves the work of writing. Just the main OBJ counts; a leftover
    // manifest or collision file does not refuse. If the lookup itself fails, the file counts as
    // absent and the writing goes on.
    if (!overwrite && std::filesystem::exists(folder / (name + ".obj"), ec)) {
        error = kStageExists;
        return false;
    }
    if (!writeObj(asset, folder, name, group, error, kModelFileLimit, cancel)) return false;

    // writeObj takes a whole asset, so the collision mesh is wrapped in one of its own to get
    // separate files.
    GeneratedAsset collision;
    collision.meshes.push_back(asset.collision);
    if (!writeObj(collision, folder, name + "_collision", group, error, kModelFileLimit, cancel)) return false;

    // The last look at the flag before the manifest is built and added.
    if (cancelled(cancel, error)) return false;
    if (!group.addFile(folder / (name + "_fs25.json"), manifestText(asset, name), "manifest")) {
        error = group.message();
        return false;
    }
    return true;
}

bool writeFs25Stage(const GeneratedAsset& asset, const std::filesystem::path& folder, const std::string& name,
                    bool overwrite, std::string& error, const std::atomic<bool>* cancel) {
    platform::ReplacingFileGroup group;
    // name.obj, which alone refuses, is never replaced even when another run puts one
    // there meanwhile.
    if (!overwrite) group.keepExisting({folder / (name + ".obj")});
    // The flag is read once more after the files are prepared, because the commit that follows is
    // what makes them appear.
    const bool setUp =
        writeFs25Stage(asset, folder, name, overwrite, group, error, cancel) && !cancelled(cancel, error);
    if (setUp) group.commit();
    // Tested before setUp, so that a name.obj that turned up meanwhile is reported as an existing
    // output, whatever text the preparation left in error.
    if (group.failure() == platform::AtomicWriteStatus::exists) {
        error = kStageExists;
        return false;
    }
    // The error text was already set by the preparation or by the cancel check.
    if (!setUp) return false;
    // What remains is a failure of the group with another cause, and its own message tells which.
    if (group.failure() != platform::AtomicWriteStatus::ok) {
        error = group.message();
        return false;
    }
    return true;
}

// Plain text built from the item's name and kind. The file names in it repeat the naming used by
// the export, so a change of suffix or folder there must be made here too.
std::string fs25NextStepsText(const Fs25Item& item, const Fs25Environment& environment) {
    const std::string& name = item.name;
    const bool trailer = isFs25Trailer(item.kind);
    const std::string templ = trailer ? "vehicle" : "placeable";
    // An empty path in the environment stands for a tool that was not found. The version is shown
    // only together with a game folder.
    const std::string game = environment.gameDir.empty()
                                 ? std::string("not found")
                                 : environment.gameDir + "  (version " + environment.gameVersion + ")";
    const std::string editor = environment.giantsEditor.empty()
                                   ? std::string("not found (download from the GIANTS Developer Network)")
                                   : environment.giantsEditor;
    const std::string exporter =
        environment.blenderExporter.empty() ? std::string("not found") : environment.blenderExporter;

    std::string t;
    t += "FS25 next steps for '" + name + "' (" + item.kind + ")\n";
    // The underline has a fixed length and does not follow the item name.
    t += std::string(53, '=') + "\n";
    t += "\n";
    t += "Tarnwick cannot write a GIANTS .i3d: that file (and its .i3d.shapes) comes only from the GIANTS "
         "tools.\n";
    t += "What was prepared for you:\n";
    t += "  * " + name +
         ".glb      meshes + LOD + collision + the helper nodes the XML refers to (empties named like the "
         "i3dMapping ids)\n";
    t += "  * " + name + ".obj/.mtl  same geometry as OBJ (if you exported OBJ)\n";
    t += "  * " + fs25ItemFolder(item.kind, name) + "/" + name + ".xml   " + templ +
         " template (valid against the game's XSD when the install was found)\n";
    t += "\n";
    t += "Steps:\n";
    t += "  1. Install Blender and the GIANTS I3D exporter add-on (or use GIANTS Editor), from " TWK_GIANTS_DOWNLOAD_URL
         "\n";
    t += "  2. Import " + name +
         ".glb into Blender (File > Import > glTF). Keep the empties and their names: the XML addresses them "
         "by index path\n";
    // This order repeats the order of the calls in addFs25HelperNodes, on which the index paths
    // depend.
    t += "     (clearAreas first, then levelAreas, indoorAreas, testAreas, tipOcclusionUpdateAreas for a "
         "placeable; attacherJoint, wheelLeft, wheelRight for a trailer).\n";
    t += "  3. Assign GIANTS materials/shaders, set collision flags and LOD distances with the GIANTS tools, "
         "then export " +
         name + ".i3d next to the XML.\n";
    t += "  4. Run:  Tarnwick.CLI fs25 check <the xml> --mod-root <your mod folder>\n";
    t += "     It validates the XML against the game's schema and confirms every i3dMapping path exists in "
         "your exported .i3d.\n";
    t += "     If a path is wrong, fix the XML (or the node order in Blender) until the check passes.\n";
    t += "  5. Add the store image (" + name +
         ".png 256x256 or similar), register the item in your mod's modDesc.xml, and test in the game.\n";
    t += "\n";
    t += "Detected tools on this PC:\n";
    t += "  FS25:                    " + game + "\n";
    t += "  GIANTS Editor:           " + editor + "\n";
    t += "  GIANTS Blender exporter: " + exporter + "\n";
    t += "\n";
    t += "Verified with GIANTS Blender exporter 10.0.2: it writes siblings sorted by name, and the helper "
         "groups are numbered (01_, 02_ ...) so they come first.\n";
    t += "Not verified: the in-game behaviour of the template.\n";
    return t;
}

} // namespace twk
