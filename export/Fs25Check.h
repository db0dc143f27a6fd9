#pragma once
// Checking an FS25 item XML before the game loads it: well-formed, valid against the game's
// schema, complete and unique i3dMappings whose index paths exist in the .i3d, and node
// references that use declared ids. The check only reads files.

#include "export/Fs25Environment.h"
#include "export/XmlReader.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace twk {

// What a check found. `ok` turns false with the first error.
struct Fs25CheckReport {
    bool ok = true;
    std::vector<std::string> errors;   // problems the game would reject
    std::vector<std::string> warnings; // checks that could not be made, suspicious references
    std::vector<std::string> info;     // what was found and verified

    // Appends `text` to errors and clears ok. The only way errors are added.
    void addError(std::string text);
};

// A loaded .i3d file. `scene` points into `root` (its first child element "Scene"), or is null.
struct I3dScene {
    std::unique_ptr<XmlNode> root;
    const XmlNode* scene = nullptr;
    std::string error; // the reader's message when the file did not parse
};

// ---- Scenes and references ------------------------------------------------------------------

// Parses the .i3d at `path`. On a parse failure root and scene are null and error holds the
// reader's message; a file without a "Scene" child has a root and a null scene. Safe on
// untrusted files.
I3dScene loadI3dScene(const std::filesystem::path& path);

// Where a file reference of an item XML points: "$data/..." and "$dataS/..." into the install
// (empty without one), any other "$" name to nothing, everything else below the mod root, or the
// XML's folder when the mod root is empty. `isGameFile`, when given, tells whether the reference
// names a game location ("$"). Looks at no file.
std::filesystem::path resolveFs25Path(const std::string& reference, const std::filesystem::path& xmlFolder,
                                      const std::filesystem::path& modRoot, const Fs25Environment& environment,
                                      bool* isGameFile = nullptr);

// The element that an index path such as "0>0|1" names below the Scene element `scene`, counting
// element children from 0; null when `scene` is null or the path is malformed or leads nowhere.
// Safe on any text.
const XmlNode* resolveI3dIndexPath(const XmlNode* scene, const std::string& path);

// ---- Check ----------------------------------------------------------------------------------

// Checks the item XML at `xmlPath` with `modRoot` (empty: references resolve against the XML's
// folder) and the detected installation (gameDir, gameVersion, schemaDir are read). Never fails
// as a whole: every finding is a line of the report; only an XML that does not parse ends the
// check early. Safe on untrusted files; changes nothing on disk.
Fs25CheckReport checkFs25Xml(const std::filesystem::path& xmlPath, const std::filesystem::path& modRoot,
                             const Fs25Environment& environment);

} // namespace twk
