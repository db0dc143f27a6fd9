#pragma once
// The program's own in-app file dialog on Dear ImGui: one process-wide dialog,
// addressed by a key, drawn as a modal window inside the program's window. It
// lists the shown folder (folders first, with a trailing "/", then the files of
// the selected filter group), has a name field "##name", a filter combo
// "##filter", "OK" and "Cancel"; Enter confirms and Escape cancels. A save
// dialog may ask "Replace file?" before a chosen file that exists is taken.

#include <imgui.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace twkui {

// ---- Filters ----

// One group of a filter text: "Python{.py,.pyw}" gives label "Python" and the
// extensions ".py", ".pyw"; ".*" matches every file.
struct FileFilterGroup {
    std::string label;
    std::vector<std::string> extensions;
};

// Splits "Label{.a,.b},Other{.c}" into its groups. A group without braces is its
// own label and single extension (".py"). Empty parts are skipped. Safe on any text.
std::vector<FileFilterGroup> parseFileFilter(std::string_view filter);

// True when the file name matches one of the group's extensions (ASCII case
// folded); ".*" matches everything.
bool fileMatchesGroup(std::string_view fileName, const FileFilterGroup& group);

// ---- The dialog ----

struct FileDialogConfig {
    std::string path;     // folder shown first
    std::string fileName; // proposed in the name field
    int countSelectionMax = 1;
    bool modal = true;
    bool confirmOverwrite = false; // ask before an existing file is taken
};

struct FileDialogEntry {
    std::string name; // file or folder name; folders end with "/"
    bool folder = false;
};

class FileDialog {
public:
    static FileDialog& instance();

    // Opens (or, when open under the same key, re-targets) the dialog. `filter`
    // null means a folder chooser; otherwise a filter text as parseFileFilter takes.
    void open(std::string key, std::string title, const char* filter, FileDialogConfig config);
    // Draws the dialog when it is open under `key`. True on the frame it was
    // confirmed or cancelled (the dialog then stays open until close()).
    bool display(std::string_view key, ImGuiWindowFlags flags, ImVec2 minSize, ImVec2 maxSize);
    void close();

    bool isOpen() const { return open_; }
    bool isOk() const { return ok_; }
    // The shown folder joined with the name field, the selected group's first
    // extension added to a name that has none (not for ".*" or a folder
    // chooser). Empty when the name field is empty.
    std::string filePathName() const;
    std::string currentPath() const { return folder_.string(); }

    // ---- The model under the drawing (used by display, and by tests) ----
    const std::string& title() const { return title_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    bool foldersOnly() const { return foldersOnly_; }
    const std::vector<FileFilterGroup>& groups() const { return groups_; }
    int selectedGroup() const { return group_; }
    void selectGroup(int index);
    // Shows `folder` (made absolute); false and no change when it is not a folder.
    bool setFolder(const std::filesystem::path& folder);
    const std::vector<FileDialogEntry>& entries() const { return entries_; }
    // Single click: a file's name goes to the name field, in a folder chooser a
    // folder's too. Double click on a folder enters it.
    void selectEntry(std::size_t index);
    void enterEntry(std::size_t index);
    // OK: false while the name field is empty in a file dialog; may instead ask
    // to replace an existing file (replacePending()).
    bool confirm();
    void cancel();
    bool replacePending() const { return replacePending_; }
    void answerReplace(bool replace);

private:
    void refresh();
    void finish(bool ok);
    void drawBody();
    void drawReplaceQuestion();

    std::string key_, title_;
    bool open_ = false, ok_ = false, closed_ = false;
    bool foldersOnly_ = false, confirmOverwrite_ = false, replacePending_ = false, askReplace_ = false;
    std::vector<FileFilterGroup> groups_;
    int group_ = 0;
    std::filesystem::path folder_;
    std::string name_;
    std::vector<FileDialogEntry> entries_;
    int selected_ = -1;
    std::string listError_;
};

} // namespace twkui
