/*
 * Builds a table of optional outside tools and serves copies of it from one mutex-guarded state.
 * The first reader triggers a detection, which runs without the lock and is then swapped in under
 * it, so slow folder searches do not block other readers. The CUDA status comes in separately and
 * is merged into the NVIDIA row while a table is built, when it is swapped in and when the status
 * is stored, so it may come before, during or after a detection. The mutex is not recursive:
 * nothing that takes it may be called while it is held.
 */
#include "online/OptionalComponents.h"

#include "core/ToolDiscovery.h"
#include "export/Fs25Environment.h"

#include <mutex>
#include <utility>

namespace twk {
namespace {

constexpr std::string_view kGiantsDownloads = "https://gdn.giants-software.com/downloads.php";

// The CUDA fields sit beside the table, not only in its row, because a refresh replaces the whole
// table and has to fill that row again.
struct ComponentState {
    std::mutex lock;
    std::vector<OptionalComponent> table;
    bool detected = false;
    bool cudaPresent = false;
    std::string cudaDevice;
};

// A function-local static is built on first use, and C++ makes that thread-safe, so the order of
// static initialisation does not matter.
ComponentState& state() {
    static ComponentState s;
    return s;
}

bool isVersionByte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Under the lock: the NVIDIA row of `table` from the stored CUDA status.
void applyCudaStatus(std::vector<OptionalComponent>& table) {
    // Takes no lock itself, as both fields must be read as one pair under the caller's guard. On a
    // table still empty the loop does nothing and the status waits in the state.
    for (OptionalComponent& row : table) {
        if (row.id != "nvidia") continue;
        row.found = state().cudaPresent;
        row.path = state().cudaDevice;
    }
}

} // namespace

OptionalComponent& addComponent(std::vector<OptionalComponent>& table, std::string id, std::string name,
                                std::string enables, std::string url, std::string hint) {
    OptionalComponent& row = table.emplace_back();
    row.id = std::move(id);
    row.name = std::move(name);
    row.enables = std::move(enables);
    row.url = std::move(url);
    row.hint = std::move(hint);
    return row;
}

// ---- Versions from paths ------------------------------------------------------

std::string versionAfter(std::string_view text, std::string_view marker) {
    // With "C:/Python312/python.exe" and "Python", the match is at 3, the scan runs from 9 to 12
    // and the result is "312". The search from the right lets the innermost folder decide.
    const size_t at = text.rfind(marker);
    if (at == std::string_view::npos) return {};
    size_t end = at + marker.size();
    while (end < text.size() && isVersionByte(text[end])) ++end;
    return std::string(text.substr(at + marker.size(), end - at - marker.size()));
}

std::string versionFromPath(std::string_view path) {
    // Both markers are matched with their case, and this one includes the blank, so
    // "/opt/blender-4.2/blender" gives no version.
    if (std::string blender = versionAfter(path, "Blender "); !blender.empty()) return blender;
    std::string python = versionAfter(path, "Python");
    // "312" becomes "3.12", while "3.12" already has its dot and stays. The size test also
    // guarantees that position 1 exists for the insert.
    if (python.size() > 2 && python.find('.') == std::string::npos) python.insert(1, ".");
    return python;
}

// ---- The table ----------------------------------------------------------------

std::vector<OptionalComponent> detectOptionalComponents() {
    std::vector<OptionalComponent> table;
    // Room for all six rows up front keeps the references returned by addComponent valid while
    // later rows are added; a seventh row needs a larger number here.
    table.reserve(6);

    OptionalComponent& python =
        addComponent(table, "python", "Python 3", "Python Script node, custom Python generators",
                     "https://www.python.org/downloads/",
                     "Install Python 3.10 or newer. Make sure python3 is on PATH, or set TWK_PYTHON.");
    python.path = findPython();
    // An empty path is the discovery's "not found", so `found` and `path` cannot disagree.
    python.found = !python.path.empty();
    python.version = versionFromPath(python.path);

    OptionalComponent& blender = addComponent(
        table, "blender", "Blender", "Blender Task node, FBX export (Unity/Unreal), .blend output, building .i3d",
        "https://www.blender.org/download/",
        "Install Blender 4.x or 5.x. The app finds it in /opt, /usr/local, ~/.local/opt or on PATH, or set "
        "TWK_BLENDER to the blender program.");
    blender.path = findBlender();
    blender.found = !blender.path.empty();
    blender.version = versionFromPath(blender.path);

    // The returned reference is dropped on purpose: `found` and `path` of this row come from
    // applyCudaStatus just below.
    addComponent(table, "nvidia", "NVIDIA GPU + driver (CUDA)",
                 "CUDA GPU backend (Vulkan compute works on any GPU without it)",
                 "https://www.nvidia.com/Download/index.aspx",
                 "Install the current NVIDIA driver. Only needed for the CUDA backend.");
    {
        // The inner scope releases the lock before the FS25 detection starts. Callers must not
        // hold the lock when they call this function.
        std::lock_guard<std::mutex> guard(state().lock);
        applyCudaStatus(table);
    }

    const Fs25Environment env = detectFs25Environment();
    OptionalComponent& fs25 = addComponent(
        table, "fs25", "Farming Simulator 25", "FS25 XML schema checks (the game's own XSD files)",
        "https://www.farming-simulator.com/",
        "Install FS25 (Steam or the GIANTS store). The app finds the install automatically, or set TWK_FS25_DIR.");
    fs25.found = !env.gameDir.empty();
    fs25.path = env.gameDir;
    fs25.version = env.gameVersion;

    OptionalComponent& exporter = addComponent(
        table, "giants-exporter", "GIANTS Blender I3D exporter", "Building .i3d files for FS25 (needs Blender too)",
        std::string(kGiantsDownloads),
        "Download \"Blender Exporter Plugins\" for FS25 from the GIANTS Developer Network and run the installer "
        "(Blender must be installed first).");
    // This row and the editor's get no version, so theirs stays empty.
    exporter.found = !env.blenderExporter.empty();
    exporter.path = env.blenderExporter;

    OptionalComponent& editor =
        addComponent(table, "giants-editor", "GIANTS Editor", "Finishing FS25 assets: shaders, collision flags, LODs",
                     std::string(kGiantsDownloads),
                     "Download GIANTS Editor from the GIANTS Developer Network and run the installer.");
    editor.found = !env.giantsEditor.empty();
    editor.path = env.giantsEditor;
    return table;
}

std::vector<OptionalComponent> optionalComponents() {
    {
        // This guard has to end before the refresh, which locks the same mutex; keeping it would
        // lock the mutex twice on one thread. Two threads can both see `detected` false here and
        // both detect, which costs time but leaves a complete table either way.
        std::lock_guard<std::mutex> guard(state().lock);
        if (state().detected) return state().table;
    }
    refreshOptionalComponents();
    std::lock_guard<std::mutex> guard(state().lock);
    return state().table;
}

void refreshOptionalComponents() {
    std::vector<OptionalComponent> table = detectOptionalComponents();
    std::lock_guard<std::mutex> guard(state().lock);
    applyCudaStatus(table); // a status stored while the table was detected
    state().table = std::move(table);
    // Set in the same locked section as the table, so a reader that sees true also sees the
    // finished rows.
    state().detected = true;
}

void setCudaComponentStatus(bool present, std::string deviceName) {
    // Only the NVIDIA row reads the status: a table not detected yet takes it when it is, and
    // a detected one has that row set, so recording it searches no folder.
    std::lock_guard<std::mutex> guard(state().lock);
    state().cudaPresent = present;
    state().cudaDevice = std::move(deviceName);
    applyCudaStatus(state().table);
}

bool isComponentAvailable(std::string_view id) {
    // The loop keeps the returned copy alive until it ends. Each call copies the table, and the
    // very first one may run a full detection, so fetch the table once when asking about several
    // ids.
    for (const OptionalComponent& row : optionalComponents())
        if (row.id == id) return row.found;
    return false;
}

std::string componentHint(std::string_view id) {
    // The text is built as a new string before the table copy goes away, so nothing returned
    // refers into it.
    for (const OptionalComponent& row : optionalComponents())
        if (row.id == id) return row.found ? std::string() : "Needs " + row.name + " (Help > Optional components)";
    return {};
}

} // namespace twk
