#pragma once
// The "Script Editor" tab: one text file in the program's text editor, with
// New, Open..., Save, Save as..., the highlighting language, and for a saved
// Python file the button that approves it for the Python nodes. The file logic
// is ScriptDocument's; this adds the window, the dialogs and the trust button.
// The window is begun through the dock layer as "Script Editor" + " *" while
// modified + "###Script Editor". UI thread only.

#include "Editor/ScriptDocument.h"
#include "Editor/ScriptTrustCheck.h"

#include <functional>
#include <memory>
#include <string>

namespace twkui {

class ScriptEditorPanel {
public:
    struct Hooks {
        std::function<void(const std::string&)> log; // after open and save, and after a failed dialog open or save
        std::function<void()> beforeWindow;          // every frame, before the window is begun
        std::function<void()> afterWindow;           // right after it is begun, only when it is visible
    };

    explicit ScriptEditorPanel(Hooks hooks);
    ~ScriptEditorPanel();
    ScriptEditorPanel(const ScriptEditorPanel&) = delete;
    ScriptEditorPanel& operator=(const ScriptEditorPanel&) = delete;

    // Draws the window once a frame; `open` is the shell's visibility flag.
    void draw(bool* open);

    // See ScriptDocument: the same, with the panel's log hook.
    void newFile();
    bool openFile(const std::string& path, std::string& reason);
    bool saveFile(const std::string& path, std::string& reason);
    void setLanguage(const std::string& name);

    // Ask the file-dialog service for a file to open or a path to save to; a
    // failure sets the status "Could not open: " / "Could not save: " + reason
    // and logs "Script editor: " + the status.
    void browseOpen();
    void browseSaveAs();

    const ScriptDocument& document() const { return doc_; }
    ScriptDocument& document() { return doc_; }

private:
    void save();
    std::function<void(const std::string&)> dialogAnswer(bool saving);

    Hooks hooks_;
    ScriptDocument doc_;
    ScriptTrustCheck trustCheck_;
    // Dialog answers arrive later; they reach the panel only while it exists.
    std::shared_ptr<ScriptEditorPanel*> self_;
};

} // namespace twkui
