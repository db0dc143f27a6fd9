#pragma once
// What the FS25 checks share: the report they fill, an .i3d scene loaded for inspection, how a
// file name written in an FS25 file becomes a path on this machine, and the item check itself:
// well-formed, valid against the game's schema, complete and unique i3dMappings whose index paths
// exist in the .i3d, and node references that use declared ids. The checks only read files.

#include "export/Fs25Environment.h"
#include "export/XmlReader.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace twk {

// ---- Report -----------------------------------------------------------------------------------

// Findings of one check, each list in the order the findings were made.
struct Fs25CheckReport {
    bool ok = true;                    // cleared by the first error
    std::vector<std::string> errors;   // problems the game would reject
    std::vector<std::string> warnings; // checks that could not be made, suspicious references
    std::vector<std::string> info;     // what was found and verified

    // Appends text to errors and clears ok. Errors are only ever added this way.
    void addError(std::string text);
};

// ---- .i3d scenes ------------------------------------------------------------------------------

// A parsed .i3d file. `scene` points into `root` (it stays valid when the record is moved).
struct I3dScene {
    std::unique_ptr<XmlNode> root;  // null when the file could not be parsed
    const XmlNode* scene = nullptr; // the root's first child element "Scene", or null
    std::string error;              // the reader's message when root is null, else empty
};

// Parses the file at `path` with the system's XML reader. On failure root and scene are null
// and error holds the reader's message ("cannot open ...", "line N: ..."). Safe on untrusted
// files.
I3dScene loadI3dScene(const std::string& path);

// The element that an index path such as "0>0|1" names below the Scene element `scene`: the
// first index picks a child of the scene, each index after ">" (separated by "|") a child of the
// element before, counting element children from 0. A trailing "|" ends the walk like the end of
// the text. Null when `scene` is null, the path is malformed ("0>|1", "0>1||2", "a>1") or leads
// nowhere, or an index does not fit in 32 bits. Safe on any text.
const XmlNode* resolveI3dIndexPath(const XmlNode* scene, const std::string& path);

// ---- File references --------------------------------------------------------------------------

// The path a file name from an FS25 file names. "$data/..." and "$dataS/..." lie in the install's
// data and dataS folders (empty without an install); any other "$" name gives empty; these set
// *isGameFile (may be null) true. Any other name is joined to modRoot when it is not empty, else
// to baseFolder, and sets *isGameFile false. "\" in the name separates folders like "/"; letter
// case stays. Looks at no file.
std::string resolveFs25Path(const std::string& reference, const std::string& baseFolder, const std::string& modRoot,
                            const Fs25Environment& env, bool* isGameFile = nullptr);

// ---- Item check -------------------------------------------------------------------------------

// Checks the item XML at `xmlPath` with `modRoot` (empty: references resolve against the XML's
// folder) and the detected installation (gameDir, gameVersion and schemaDir are read). Never
// fails as a whole: every finding is a line of the report, and only an XML that does not parse
// ends the check early. `cancel` (may be null) set ends it between its steps (the XML,
// the schema, the .i3d, the references) with the one error "cancelled". Safe on untrusted
// files; changes nothing on disk.
Fs25CheckReport checkFs25Xml(const std::filesystem::path& xmlPath, const std::filesystem::path& modRoot,
                             const Fs25Environment& environment, const std::atomic<bool>* cancel = nullptr);

} // namespace twk
