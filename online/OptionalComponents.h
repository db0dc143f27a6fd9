#pragma once
// The process-wide table of optional outside tools: Python, Blender, an NVIDIA GPU for
// CUDA, a Farming Simulator 25 installation, the GIANTS Blender I3D exporter and GIANTS
// Editor. The program works without any of them; each missing one switches off only
// the features that need it, and its row says how to install it.

#include <string>
#include <string_view>
#include <vector>

namespace twk {

// ---- Rows -------------------------------------------------------------------

struct OptionalComponent {
    std::string id;      // "python", "blender", "nvidia", "fs25", "giants-exporter", "giants-editor"
    std::string name;    // display name
    std::string enables; // what it makes possible
    std::string url;     // the official download page
    std::string hint;    // how to install it
    bool found = false;
    std::string path;    // where it was found; for "nvidia" the CUDA device's name
    std::string version; // empty when not known
};

// Appends a row with `found` false and empty path and version, and returns it for the
// caller to fill (the reference lives until the table grows again).
OptionalComponent& addComponent(std::vector<OptionalComponent>& table, std::string id, std::string name,
                                std::string enables, std::string url, std::string hint);

// ---- Versions from paths ------------------------------------------------------

// The run of digits and '.' right after the last occurrence of `marker` (exact, with
// case) in `text`; empty when the marker is missing or nothing such follows it.
std::string versionAfter(std::string_view text, std::string_view marker);

// The version a tool's install path shows: after the last "Blender " ("Blender
// Foundation/Blender 4.2/blender" -> "4.2"), else after "Python" with a '.' put after
// the first digit of a run longer than two without one ("Python312" -> "3.12",
// "Python39" -> "39"). Empty when neither appears ("/usr/bin/python3"). Runs nothing.
std::string versionFromPath(std::string_view path);

// ---- The table ----------------------------------------------------------------

// A new table of the six rows, in the order above: Python and Blender from the tool
// discovery, the NVIDIA row from the stored CUDA status, the last three from one FS25
// environment detection. Searches folders and PATH; takes the components lock only to
// read the CUDA status.
std::vector<OptionalComponent> detectOptionalComponents();

// A copy of the table, taken under the components lock; the first call detects it.
std::vector<OptionalComponent> optionalComponents();

// Detects the table again, outside the lock, and swaps it in under the lock; of two
// overlapping refreshes the later swap wins.
void refreshOptionalComponents();

// Stores whether a CUDA device is present and its name (under the lock) and sets the
// NVIDIA row of a table already detected; nothing else is searched again. Both programs
// call it once, after probing CUDA; the status holds for every later refresh.
void setCudaComponentStatus(bool present, std::string deviceName);

// `found` of the row with this id; false for an unknown id.
bool isComponentAvailable(std::string_view id);

// "Needs <name> (Help > Optional components)" for a row that is missing; empty for a
// present component or an unknown id.
std::string componentHint(std::string_view id);

} // namespace twk
