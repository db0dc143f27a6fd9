/*
 * Holds a hand-written table of Dear ImGui add-ons and answers lookups on it.
 * buildExtensionCatalogue appends the rows through addExtensionInfo; the candidates go through a
 * lambda that fills in the fields they share. extensionCatalogue builds the table once, on first
 * use, and hands out the same constant list from then on, which findExtension searches.
 * extensionCategories is a separate list, tied to the rows by equal text alone, so a new category
 * has to be entered in both. The rows are descriptions: nothing here loads an add-on or compares
 * versions.
 */
#include "online/ExtensionCatalogue.h"

#include <utility>

namespace twk {
namespace {

constexpr const char* kWiki = "https://github.com/ocornut/imgui/wiki/Useful-Extensions";
// Used by two rows, the gizmo and the curve editors, which come from the same repository.
constexpr const char* kImguizmoRepo = "https://github.com/CedricGuillemet/ImGuizmo";
constexpr const char* kImguiClubRepo = "https://github.com/ocornut/imgui_club";
// Shared by the same two rows, so that moving the pin changes both and they cannot name different
// commits.
constexpr const char* kImguizmoCommit = "105e4fde45e4e74aae8973d98750820ef7aca7e2";
// The version range given to each integrated row. Rows of the other kinds pass 0 and 0 instead, so
// code that compares versions must not take their zeros for a real range.
constexpr std::int32_t kMin = 19300;
constexpr std::int32_t kMax = 19399;

// Takes the anchor without its '#': "date-picker" gives the wiki page's address followed by
// "#date-picker". The first operand has to be a std::string, since two character pointers cannot
// be added.
std::string wikiSection(const char* anchor) { return std::string(kWiki) + "#" + anchor; }

} // namespace

// Six texts stand side by side in the parameter list, so two swapped arguments still compile and
// only show up as a wrong row. Nothing checks the id for duplicates either: a second row with the
// same id would be listed, but findExtension would return the first.
void addExtensionInfo(std::vector<ExtensionInfo>& list, std::string id, std::string name, std::string category,
                      std::string repo, std::string license, std::string pin, ExtensionKind kind, std::int32_t imguiMin,
                      std::int32_t imguiMax, std::string evaluatedOn, std::string notes) {
    // The reference is good only until the next append, which may move the rows, so it is filled
    // here and not handed out.
    ExtensionInfo& e = list.emplace_back();
    e.id = std::move(id);
    e.name = std::move(name);
    e.category = std::move(category);
    e.repo = std::move(repo);
    e.license = std::move(license);
    e.pin = std::move(pin);
    e.kind = kind;
    e.imguiMin = imguiMin;
    e.imguiMax = imguiMax;
    e.evaluatedOn = std::move(evaluatedOn);
    e.notes = std::move(notes);
}

// Makes a new, independent list on each call. Readers that keep pointers to rows should go through
// extensionCatalogue, whose list stays in place.
std::vector<ExtensionInfo> buildExtensionCatalogue() {
    using K = ExtensionKind;
    std::vector<ExtensionInfo> c;
    // The count of the rows below: 7 integrated, 2 evaluated, 3 native and 24 candidates. It only
    // saves reallocations, so a row added without raising it still works.
    c.reserve(36);
    // Built in. This build runs Debian's Dear ImGui 1.86 with its GLFW and OpenGL 3 back
    // ends; where an add-on is missing from Debian, the program's own widget does its job.
    addExtensionInfo(c, "imgui", "Dear ImGui (docking branch)", "Docking",
                     "https://github.com/ocornut/imgui/tree/docking", "MIT", "v1.93.0-docking", K::integrated, kMin,
                     kMax, "2026-10-30",
                     "The user interface itself; the docking branch also covers the Docking category. This build runs "
                     "Debian's Dear ImGui 1.86 with the GLFW and OpenGL 3 back ends and its own docking layer.");
    // As in the other integrated rows, the pin and the version range describe the upstream add-on,
    // while the notes say what this build draws with.
    addExtensionInfo(c, "implot", "ImPlot", "Plotting / Graphs", "https://github.com/epezent/implot", "MIT", "v1.1",
                     K::integrated, kMin, kMax, "2026-10-30",
                     "Benchmark bar chart, frame-time plot, GPU and VRAM statistics; this build draws them with its "
                     "own plot widget.");
    addExtensionInfo(c, "imguizmo", "ImGuizmo", "2D / 3D Manipulation Gizmos", kImguizmoRepo, "MIT", kImguizmoCommit,
                     K::integrated, kMin, kMax, "2026-10-30",
                     "Translate, rotate and scale gizmo of the viewport; this build uses its own gizmo widget.");
    // A row of its own although repository and commit equal those of the gizmo, because a row
    // holds one category and the curve editors belong to a different one.
    addExtensionInfo(c, "imguizmo-curves", "ImGradient + ImCurveEdit (from the ImGuizmo repository)",
                     "Curves / Animations / Gradients Editors", kImguizmoRepo, "MIT", kImguizmoCommit, K::integrated,
                     kMin, kMax, "2026-11-01",
                     "Colour-ramp and tone-curve editors of the texture panel, same commit as ImGuizmo, editing the "
                     "program's own data model; this build uses its own ramp and curve widgets.");
    addExtensionInfo(c, "imgui-node-editor", "imgui-node-editor", "Node Editors",
                     "https://github.com/thedmd/imgui-node-editor", "MIT", "v0.9.4", K::integrated, kMin, kMax,
                     "2026-10-30", "The node graph editor; this build uses its own node canvas widget.");
    addExtensionInfo(c, "imguifiledialog", "ImGuiFileDialog", "File Browsers / File Dialogs",
                     "https://github.com/aiekick/ImGuiFileDialog", "MIT", "v0.6.8", K::integrated, kMin, kMax,
                     "2026-11-01",
                     "Opening and saving projects, graphs and scripts, choosing export folders and tool paths, "
                     "without thumbnails; this build uses its own in-app file dialog. Repository active (last push "
                     "2026-04-18).");
    // This row and the next two share a category and nearly a name; the ids tell them apart, and
    // only this one is integrated and has a pin.
    addExtensionInfo(c, "imguicolortextedit", "ImGuiColorTextEdit (Wendrall rewrite)", "Text Editors",
                     "https://github.com/wendrall/ImGuiColorTextEdit", "MIT", "v1.93.0", K::integrated, kMin, kMax,
                     "2026-11-01",
                     "The script editor panel (Python, Lua, JSON, GLSL/HLSL, C-family languages, a small XML "
                     "definition), chosen for its tag matching the Dear ImGui version and its upkeep (last push "
                     "2026-10-23); this build uses its own text editor widget.");
    // An evaluated row has a date but no pin and no version range, and its notes open with the
    // reason against using it.
    addExtensionInfo(c, "imguicolortextedit-corvessa", "ImGuiColorTextEdit (Corvessa original)", "Text Editors",
                     "https://github.com/corvessa/ImGuiColorTextEdit", "MIT", "", K::evaluated, 0, 0, "2026-11-01",
                     "Not used: no release tags to pin (last push 2025-11-24) and no longer maintained by its "
                     "author; the Wendrall rewrite tracks Dear ImGui releases.");
    addExtensionInfo(c, "imguicolortextedit-plimmor", "ImGuiColorTextEdit (plimmor fork)", "Text Editors",
                     "https://github.com/plimmor/ImGuiColorTextEdit", "MIT", "", K::evaluated, 0, 0, "2026-11-01",
                     "Not used: no release tags to pin, last push 2025-10-11; the Wendrall rewrite is a newer, tagged "
                     "line.");
    // The program's own small widgets.
    addExtensionInfo(c, "native-knob", "Knob (own widget)", "Knobs", "https://github.com/altschuler/imgui-knobs",
                     "ours", "", K::native, 0, 0, "",
                     "Small knob written for the program to avoid a dependency; imgui-knobs (linked) is the upstream "
                     "candidate, not evaluated.");
    // In the rows of the program's own widgets the link leads to the upstream candidate, not to
    // the widget's source. That is why the licence reads "ours" and the pin and the date stay
    // empty.
    addExtensionInfo(c, "native-toggle", "Toggle switch (own widget)", "Toggles",
                     "https://github.com/cmdwtf/imgui_toggle", "ours", "", K::native, 0, 0, "",
                     "Small toggle written for the program; imgui_toggle (linked) is the upstream candidate, not "
                     "evaluated.");
    addExtensionInfo(c, "native-spinner", "Spinner (own widget)", "Spinners", "https://github.com/dalerank/imspinner",
                     "ours", "", K::native, 0, 0, "",
                     "Busy spinner shown while exports and benchmarks run; imspinner (linked) is the upstream "
                     "candidate, not evaluated.");
    // Candidates, not evaluated.
    const auto candidate = [&c](const char* id, const char* name, const char* category, std::string repo,
                                const char* notes) {
        // Gives each candidate the same licence text, an empty pin and date and a zero range. Once
        // a candidate has been evaluated, its row needs a direct addExtensionInfo call, because
        // the lambda has no parameters for these fields. `repo` is a std::string so that it takes
        // both literals and the result of wikiSection.
        addExtensionInfo(c, id, name, category, std::move(repo), "not checked", "", ExtensionKind::notEvaluated, 0, 0,
                         "", notes);
    };
    candidate("imgui-test-engine", "imgui_test_engine", "Automation / Testing",
              "https://github.com/ocornut/imgui_test_engine",
              "Would automate tests of the interface (checked by hand and with screenshots today); its licence terms "
              "need checking before use.");
    candidate("zep", "Zep", "Text Editors", "https://github.com/Rezonality/zep",
              "Alternative embeddable editor with vim keys.");
    candidate("imnodes", "imnodes", "Node Editors", "https://github.com/Nelarius/imnodes",
              "Alternative node editor; imgui-node-editor is already integrated.");
    // Links to the same repository as the multi-context compositor further down; the two rows
    // differ in id and category.
    candidate("imgui-memory-editor", "imgui_memory_editor", "Hex / Memory Editors", kImguiClubRepo,
              "Hex viewer for binary assets (.shapes, .glb).");
    // Links to a wiki section instead of a repository. The anchor is the category in lower case,
    // with hyphens for spaces and the slashes dropped, so each " / " leaves two hyphens: "Curves /
    // Animations" becomes "curves--animations".
    candidate("imcurve", "ImCurve", "Curves / Animations / Gradients Editors",
              wikiSection("curves--animations--gradients-editors"),
              "Alternative curve editor with a runtime; needed if an animation editor is built.");
    candidate("imgui-markdown", "imgui_markdown", "Rich Text / Markdown", "https://github.com/juliettef/imgui_markdown",
              "Would show the documentation inside the program (a documentation viewer panel).");
    candidate("imgui-md", "imgui_md", "Rich Text / Markdown", "https://github.com/mekhontsev/imgui_md",
              "Markdown renderer using MD4C.");
    candidate("imgui-ime", "DearImGui-with-IMM32", "Input Method Editors",
              "https://github.com/maildrop/DearImGui-with-IMM32", "Needed for CJK text input.");
    // The link is a pull request, so code that treats `repo` as the address of something to clone
    // would fail on this row.
    candidate("imgui-stacklayout", "Stack layout (pull request 846)", "Layout",
              "https://github.com/ocornut/imgui/pull/846",
              "Not a library; layout is done with tables and groups for now.");
    candidate("imrad", "ImRAD", "GUI / Layout Editor / Generator", "https://github.com/tpecholt/imrad",
              "Interface builder that generates source code.");
    candidate("imgui-spectrum", "imgui-spectrum", "Styling", "https://github.com/adobe/imgui",
              "Alternative styling guidelines; the program has its own dark theme.");
    candidate("imgui-software-renderer", "imgui_software_renderer", "Software Renderer / Rasterizer",
              "https://github.com/emilk/imgui_software_renderer",
              "Only useful for running without a GPU; out of scope (optional).");
    candidate("netimgui", "netImgui", "Remoting", "https://github.com/sammyfreg/netImgui",
              "Remote access; out of scope (optional).");
    candidate("imtui", "ImTui", "Terminal / Text Mode", "https://github.com/ggerganov/imtui",
              "Out of scope (optional).");
    // Another wiki link, with the anchor formed the same way: "MIDI / OSC Interfacing" becomes
    // "midi--osc-interfacing". A renamed wiki heading would break such a link without any error
    // here.
    candidate("midi2osc", "midi2osc", "MIDI / OSC Interfacing", wikiSection("midi--osc-interfacing"),
              "Out of scope (optional).");
    candidate("desktopplus", "Desktop+", "Virtual Reality / Reprojected UI Plane",
              "https://github.com/elvissteinjr/DesktopPlus", "Out of scope (optional).");
    candidate("imgui-tex-inspect", "ImGuiTexInspect", "Image Manipulation",
              "https://github.com/andyborrell/imgui_tex_inspect",
              "Pixel inspector for generated textures (zoom, channel view).");
    candidate("imguidatepicker", "ImGuiDatePicker", "Date Picker", wikiSection("date-picker"), "No current need.");
    candidate("imreflect", "ImReflect", "Inspectors / Serialization / Reflection",
              wikiSection("inspectors--serialization--reflection"), "Could generate property inspectors from records.");
    // Links to a folder inside the Dear ImGui repository, since these helpers have no repository
    // of their own.
    candidate("imgui-stdlib", "imgui_stdlib", "C++ Utilities", "https://github.com/ocornut/imgui/tree/master/misc/cpp",
              "Text-input helpers for the standard string type, shipped inside Dear ImGui.");
    candidate("imgui-multicontext", "Multi-context compositor (imgui_club)", "Multi-Context", kImguiClubRepo,
              "No current need.");
    candidate("cog", "Cog", "Unreal Engine Specific", "https://github.com/arnaud-jamin/Cog",
              "Unreal-only; relevant to a future Unreal integration, not to this editor.");
    candidate("imgui-notify", "imgui-notify", "Miscellaneous", "https://github.com/patrickcjk/imgui-notify",
              "Toast notifications exist already (the program's own).");
    candidate("quenlo-addons", "Quenlo's ImGui-Addons", "Third-Party Repositories",
              "https://github.com/quenlo/ImGui-Addons", "File dialog, date picker, list view and toolbar add-ons.");
    return c;
}

const std::vector<ExtensionInfo>& extensionCatalogue() {
    // Built by the first caller; the language makes later callers on other threads wait until it
    // is complete. The list is constant, so references and pointers to its rows hold until the
    // program shuts down.
    static const std::vector<ExtensionInfo> catalogue = buildExtensionCatalogue();
    return catalogue;
}

std::vector<std::string> extensionCategories() {
    // Thirty names in an order of their own: "Docking" is the first row of the catalogue but
    // stands third from the end here. Each name matches the category of at least one row letter
    // for letter; a row whose category is spelled differently would be missed by code that groups
    // rows by these names. The vector is made anew on each call, so a caller may change its copy.
    return {"Automation / Testing",
            "Text Editors",
            "Node Editors",
            "Hex / Memory Editors",
            "Plotting / Graphs",
            "Curves / Animations / Gradients Editors",
            "File Browsers / File Dialogs",
            "Rich Text / Markdown",
            "Input Method Editors",
            "Knobs",
            "Spinners",
            "Toggles",
            "Layout",
            "GUI / Layout Editor / Generator",
            "Styling",
            "Software Renderer / Rasterizer",
            "Remoting",
            "Terminal / Text Mode",
            "MIDI / OSC Interfacing",
            "Virtual Reality / Reprojected UI Plane",
            "Image Manipulation",
            "Date Picker",
            "2D / 3D Manipulation Gizmos",
            "Inspectors / Serialization / Reflection",
            "C++ Utilities",
            "Multi-Context",
            "Unreal Engine Specific",
            "Docking",
            "Miscellaneous",
            "Third-Party Repositories"};
}

// Compares ids exactly, upper and lower case included, one row after another, which is enough for
// a few dozen rows. An unknown or empty id gives null, so test the result before using it. The
// pointer leads into the shared catalogue and must not be deleted.
const ExtensionInfo* findExtension(std::string_view id) {
    for (const ExtensionInfo& e : extensionCatalogue())
        if (e.id == id) return &e;
    return nullptr;
}

const char* extensionKindName(ExtensionKind kind) {
    // Written without a default, so that compilers which check switches over enums can warn when a
    // new kind has no name yet.
    switch (kind) {
    case ExtensionKind::integrated: return "integrated";
    case ExtensionKind::native: return "native";
    case ExtensionKind::evaluated: return "evaluated";
    case ExtensionKind::notEvaluated: return "not evaluated";
    }
    // Reached only by a value that matches none of the cases, such as a number cast to the enum;
    // the caller still gets a printable text and never null.
    return "?";
}

} // namespace twk
