#pragma once
// The file side of the Script Editor: the one text file being edited, its
// highlighting language, whether it had a UTF-8 byte-order mark and CR LF line
// ends (both written back on save), and whether the text differs from what was
// last opened or saved. Opening reads through the bounded regular-file reader,
// saving through the one replacing writer. UI thread only.

#include "Editor/Widgets/TextEditor.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace twkui {

// ---- Languages ----

// The names of the language list, in its order.
inline constexpr std::array<const char*, 12> kScriptLanguages = {"None", "Python", "Lua", "JSON", "XML",      "GLSL",
                                                                 "HLSL", "C",      "C++", "C#",   "Markdown", "SQL"};

// The definition of one of the names above (exact, case-sensitive); null for
// "None" and for every other name.
const LanguageDefinition* languageByName(std::string_view name);

// The language name for `path` by its extension, lower-cased byte by byte; a
// path without an extension that starts with "." is taken whole (".py" gives
// "Python"). "None" for extensions not in the list (.txt and .twkgraph too).
std::string languageForPath(const std::string& path);

// ---- The document ----

// Largest file that opens (4 MiB).
inline constexpr std::uint64_t kScriptFileLimit = 4194304;

struct ScriptDocument {
    TextEditor editor;                           // tab size 4, tabs as spaces
    std::string path;                            // empty for a new, unsaved text
    std::string language = "None";               // one of kScriptLanguages
    std::string status;                          // the last outcome, for the status line
    std::uint64_t savedMarker = 0;               // the editor's undo position at the last new, open or save
    std::string diskDigest;                      // SHA-256 of the file's bytes the last open or save left; "" for new
    bool crlf = false;                           // the file had CR LF line ends
    bool bom = false;                            // the file began with EF BB BF
    std::string hiddenHint;                      // hiddenCharacterHint of the bytes last opened or saved
    std::function<void(const std::string&)> log; // "Script editor: opened|saved <path>"; may be empty

    ScriptDocument();

    // True while the text may differ from the file: the undo position is not the saved one.
    bool modified() const { return editor.undoPosition() != savedMarker; }

    // An empty text without a path, language "None", status "New file".
    void newFile();

    // Opens `path` (links followed). False, changing nothing, with `reason`, in
    // this order: "not a file: " + path (missing, a folder, a FIFO, a device);
    // "file is larger than 4 MB"; "this looks like a binary file (it contains NUL
    // bytes)" (a NUL within the first 8192 bytes); "could not read " + path + ": "
    // + the system's reason. On success the mark and the CR of each CR LF are
    // taken off and remembered, the language follows the path, status "Opened "
    // + the file's name. A FIFO never blocks. Safe on any file.
    bool openFile(const std::string& path, std::string& reason);

    // Writes the text to `path` (LF as CR LF when crlf, the mark first when bom),
    // creating missing parent folders, through a new temporary file beside it
    // that is renamed over it; on failure the file keeps its bytes and mode and
    // no temporary file is left. False with `reason`: "could not write " + path +
    // ": " + why (the temporary file could not be made or written), "could not
    // replace " + path + ": " + why ("is a folder", "not a regular file",
    // "Permission denied", the rename's error). On success the path is taken,
    // "None" becomes the path's language, status "Saved " + the file's name.
    bool saveFile(const std::string& path, std::string& reason);

    // Approves the file for the Python nodes (twk::trustScriptSource) only when it holds the
    // bytes the text shows: the text is unmodified and the file, read once, still has the
    // bytes of diskDigest, which are then the bytes approved, and none of them is a character
    // the editor does not show as Python reads it. False with `reason`: "save the file first"
    // (no path, or modified), "the file changed on disk; reload it first" (or it cannot be
    // read now), hiddenCharacterHint's text, or trustScriptSource's error.
    bool trustShown(std::string& reason) const;

    // Sets `language` and the editor's definition (languageByName of it).
    void setLanguage(const std::string& name);
};

// The last part of a path, as the editor's texts name the file.
std::string fileName(const std::string& path);

} // namespace twkui
