/*
 * Keeps a file or folder chooser as a model (shown folder, entries, filter groups, name) with a
 * modal popup drawn over it. open fills the model through setFolder, which has refresh list the
 * folder; display draws it each frame, and its rows, buttons and keys call the same selectEntry,
 * enterEntry, confirm and cancel that a caller may use. An answer ends in finish, which just sets
 * flags that display turns into a closed popup and a true result. The dialog stays open to its
 * owner after that, so the owner reads isOk and filePathName and then calls close.
 */
#include "Editor/Widgets/FileDialog.h"

#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "core/TextUtil.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace twkui {

namespace fs = std::filesystem;

namespace {

// Serves as both the title and the popup id, so OpenPopup and BeginPopupModal must be given this
// same text.
constexpr const char* kReplaceTitle = "Replace file?";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A pattern with a star can select files but cannot be appended to a name: ".txt" is accepted,
// ".*" and "*.txt" are not.
bool addsExtension(const std::string& ext) { return !ext.empty() && ext.find('*') == std::string::npos; }

// The folder without trailing separators (but "/" stays "/").
fs::path tidyFolder(const fs::path& folder) {
    // "/a/b/../c/" normalizes to "/a/c/", which has an empty file name, so the loop steps once to
    // "/a/c". With the separator left on, the parent path would be "/a/c" and "Up" would appear to
    // do nothing.
    fs::path p = folder.lexically_normal();
    while (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

} // namespace

// For "Python{.py,.pyw},.txt" the brace at 6 comes before the comma at 10, so a braced group is
// read up to the "}" at 15. The comma after it is skipped, and ".txt" becomes a group of its own.
std::vector<FileFilterGroup> parseFileFilter(std::string_view filter) {
    std::vector<FileFilterGroup> out;
    std::size_t at = 0;
    while (at < filter.size()) {
        const std::size_t brace = filter.find('{', at);
        const std::size_t comma = filter.find(',', at);
        if (brace != std::string_view::npos && (comma == std::string_view::npos || brace < comma)) {
            // Without a closing brace the body runs to the end of the text, and the outer loop
            // stops after this group.
            const std::size_t close = filter.find('}', brace);
            const std::string_view body =
                filter.substr(brace + 1, close == std::string_view::npos ? std::string_view::npos : close - brace - 1);
            FileFilterGroup group;
            group.label = std::string(trim(filter.substr(at, brace - at)));
            std::size_t from = 0;
            while (from <= body.size()) {
                // On the last item find returns npos, which min turns into the body's end; from
                // then passes the size and ends the loop.
                const std::size_t end = std::min(body.find(',', from), body.size());
                const std::string_view ext = trim(body.substr(from, end - from));
                if (!ext.empty()) group.extensions.emplace_back(ext);
                from = end + 1;
            }
            if (group.label.empty()) group.label = std::string(trim(body));
            // Dropping groups such as "X{}" guarantees at least one extension per group, which
            // filePathName needs when it takes front().
            if (!group.extensions.empty()) out.push_back(std::move(group));
            at = close == std::string_view::npos ? filter.size() : close + 1;
            if (at < filter.size() && filter[at] == ',') ++at;
        } else {
            const std::size_t end = comma == std::string_view::npos ? filter.size() : comma;
            const std::string_view item = trim(filter.substr(at, end - at));
            if (!item.empty()) out.push_back({std::string(item), {std::string(item)}});
            at = end + 1;
        }
    }
    return out;
}

bool fileMatchesGroup(std::string_view fileName, const FileFilterGroup& group) {
    const std::string name = twk::toLower(std::string(fileName));
    for (const std::string& ext : group.extensions) {
        if (ext == ".*" || ext == "*" || ext == "*.*") return true;
        const std::string e = twk::toLower(ext);
        // The comparison is strict, so a file named just ".py" does not match ".py", while "A.PY"
        // does.
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

FileDialog& FileDialog::instance() {
    static FileDialog dialog;
    return dialog;
}

void FileDialog::open(std::string key, std::string title, const char* filter, FileDialogConfig config) {
    key_ = std::move(key);
    title_ = std::move(title);
    foldersOnly_ = filter == nullptr;
    groups_ = foldersOnly_ ? std::vector<FileFilterGroup>{} : parseFileFilter(filter);
    // refresh and drawBody index groups_ without a check in a file dialog, so the list must hold
    // something before setFolder runs below.
    if (!foldersOnly_ && groups_.empty()) groups_.push_back({".*", {".*"}});
    group_ = 0;
    confirmOverwrite_ = config.confirmOverwrite;
    open_ = true;
    ok_ = closed_ = replacePending_ = askReplace_ = false;
    selected_ = -1;
    std::error_code ec;
    // A path that is not a folder falls back to the process's current directory.
    if (!setFolder(config.path)) setFolder(fs::current_path(ec));
    name_ = std::move(config.fileName);
}

void FileDialog::close() {
    if (open_ && ImGui::GetCurrentContext()) {
        // A modal that is no longer drawn would still hold the input.
        ImGuiContext& g = *GImGui;
        const std::string suffix = "###" + key_;
        for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
            const ImGuiWindow* w = g.OpenPopupStack[i].Window;
            const std::size_t n = w ? std::strlen(w->Name) : 0;
            // The title may have changed since the popup opened, so the window is found by the
            // "###" key at the end of its name. A popup without a window yet has length 0 and
            // cannot match.
            if (n >= suffix.size() && suffix.compare(0, suffix.size(), w->Name + n - suffix.size()) == 0) {
                // Closes this level and those above it, so an open replace question goes too.
                ImGui::ClosePopupToLevel(i, true);
                break;
            }
        }
    }
    open_ = false;
    replacePending_ = askReplace_ = false;
}

std::string FileDialog::filePathName() const {
    if (name_.empty()) return {};
    // Joining follows std::filesystem: an absolute path typed as the name replaces the folder.
    fs::path path = folder_ / name_;
    // With ".png" selected, "shot" becomes "shot.png", but "v1.2" stays as it is because ".2"
    // counts as its extension.
    if (!foldersOnly_ && !path.has_extension() && group_ >= 0 && group_ < static_cast<int>(groups_.size())) {
        const std::string& ext = groups_[static_cast<std::size_t>(group_)].extensions.front();
        if (addsExtension(ext) && ext != ".*") path += ext;
    }
    return path.string();
}

void FileDialog::selectGroup(int index) {
    if (index < 0 || index >= static_cast<int>(groups_.size())) return;
    group_ = index;
    refresh();
}

bool FileDialog::setFolder(const fs::path& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    // Both checks come before any member changes, so a failed call leaves the shown folder and its
    // list alone.
    if (ec || !fs::is_directory(absolute, ec)) return false;
    folder_ = tidyFolder(absolute);
    selected_ = -1;
    refresh();
    return true;
}

void FileDialog::refresh() {
    entries_.clear();
    listError_.clear();
    std::vector<std::string> folders, files;
    std::error_code ec;
    fs::directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A separate error code keeps one entry whose type cannot be read from ending the listing;
        // such an entry is treated as a file.
        std::error_code typeError;
        std::string name = it->path().filename().string();
        if (it->is_directory(typeError))
            folders.push_back(std::move(name));
        else if (!foldersOnly_ && fileMatchesGroup(name, groups_[static_cast<std::size_t>(group_)]))
            files.push_back(std::move(name));
    }
    if (ec) listError_ = "Cannot list " + folder_.string() + ": " + ec.message();
    // Plain byte order: "Zoo" comes before "apple".
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    entries_.reserve(folders.size() + files.size());
    for (std::string& f : folders) entries_.push_back({f + "/", true});
    for (std::string& f : files) entries_.push_back({std::move(f), false});
}

void FileDialog::selectEntry(std::size_t index) {
    if (index >= entries_.size()) return;
    selected_ = static_cast<int>(index);
    const FileDialogEntry& e = entries_[index];
    if (!e.folder)
        name_ = e.name;
    else if (foldersOnly_)
        name_ = e.name.substr(0, e.name.size() - 1);
}

void FileDialog::enterEntry(std::size_t index) {
    if (index >= entries_.size() || !entries_[index].folder) return;
    const std::string& name = entries_[index].name;
    // The new path is built before setFolder clears entries_, which the name reference points
    // into. In a folder chooser the name meant a child of the old folder, so it is emptied after
    // the move.
    if (setFolder(folder_ / name.substr(0, name.size() - 1)) && foldersOnly_) name_.clear();
}

bool FileDialog::confirm() {
    if (!foldersOnly_ && name_.empty()) return false;
    std::error_code ec;
    // The test uses the path with its added extension, so typing "shot" asks about an existing
    // "shot.png". If the lookup fails, exists gives false and no question is asked.
    if (confirmOverwrite_ && !foldersOnly_ && fs::exists(filePathName(), ec)) {
        // askReplace_ opens the popup once; replacePending_ lasts until the answer and keeps Enter
        // and Escape away from the dialog meanwhile.
        replacePending_ = askReplace_ = true;
        return false;
    }
    finish(true);
    return true;
}

void FileDialog::cancel() { finish(false); }

void FileDialog::answerReplace(bool replace) {
    replacePending_ = askReplace_ = false;
    if (replace) finish(true);
}

void FileDialog::finish(bool ok) {
    ok_ = ok;
    closed_ = true;
}

bool FileDialog::display(std::string_view key, ImGuiWindowFlags flags, ImVec2 minSize, ImVec2 maxSize) {
    if (!open_ || key != key_) return false;
    // Cleared on each draw, so true is returned for one frame. If the owner goes on calling
    // display without close, the popup is opened again below.
    closed_ = false;
    const std::string name = title_ + "###" + key_;
    if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(std::max(minSize.x, 800.0f), std::max(minSize.y, 520.0f)), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(minSize, maxSize);
    if (ImGui::BeginPopupModal(name.c_str(), nullptr, flags)) {
        // Dear ImGui keeps a window's first name under the same "###" id; a
        // re-targeted dialog should show and report its new title.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        if (std::strcmp(window->Name, name.c_str()) != 0) {
            // ImStrdupcpy may allocate a larger buffer and then updates size, so NameBufLen has to
            // be written back with the pointer.
            std::size_t size = static_cast<std::size_t>(window->NameBufLen);
            window->Name = ImStrdupcpy(window->Name, &size, name.c_str());
            window->NameBufLen = static_cast<int>(size);
        }
        drawBody();
        drawReplaceQuestion();
        if (closed_) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return closed_;
}

void FileDialog::drawBody() {
    const ImGuiStyle& style = ImGui::GetStyle();
    if (ImGui::Button("Up")) setFolder(folder_.parent_path());
    ImGui::SameLine();
    // Names on disk may hold any byte but '/' and NUL: each shows as one line.
    textOneLine(folder_.string());
    if (!listError_.empty()) textOneLine(listError_, &style.Colors[ImGuiCol_TextDisabled]);

    const float footer = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y;
    // Entering a folder rebuilds entries_, which the clipper and the reference e are still using,
    // so the index is kept until the list has ended.
    int enter = -1;
    if (ImGui::BeginChild("##entries", ImVec2(0.0f, -footer), true)) {
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(entries_.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const FileDialogEntry& e = entries_[static_cast<std::size_t>(i)];
                if (selectableOneLine(e.name, i, selected_ == i, ImGuiSelectableFlags_AllowDoubleClick)) {
                    selectEntry(static_cast<std::size_t>(i));
                    if (e.folder && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) enter = i;
                }
            }
        }
    }
    ImGui::EndChild();
    if (enter >= 0) enterEntry(static_cast<std::size_t>(enter));

    // Two labels, the left and right padding of both buttons, and the two gaps before them; the
    // name field takes what remains.
    const float buttons = ImGui::CalcTextSize("OK").x + ImGui::CalcTextSize("Cancel").x + 4.0f * style.FramePadding.x +
                          2.0f * style.ItemSpacing.x;
    const float combo = foldersOnly_ ? 0.0f : 180.0f + style.ItemSpacing.x;
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - buttons - combo));
    ImGui::InputText("##name", &name_);
    if (!foldersOnly_) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(180.0f);
        if (ImGui::BeginCombo("##filter", groups_[static_cast<std::size_t>(group_)].label.c_str())) {
            for (int i = 0; i < static_cast<int>(groups_.size()); ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(groups_[static_cast<std::size_t>(i)].label.c_str(), i == group_)) selectGroup(i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("OK")) confirm();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) cancel();

    // A button that already answered this frame, or a question just raised by "OK", must not be
    // followed by a second answer from the keyboard.
    if (!replacePending_ && !closed_ && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
        if (keyPressed(ImGuiKey_Enter))
            confirm();
        else if (keyPressed(ImGuiKey_Escape))
            cancel();
    }
}

void FileDialog::drawReplaceQuestion() {
    if (askReplace_) {
        // Opened while the dialog's window is current, which nests the question in the dialog's
        // popup.
        ImGui::OpenPopup(kReplaceTitle);
        askReplace_ = false;
    }
    if (!ImGui::BeginPopupModal(kReplaceTitle, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse))
        return;
    const std::string file = fs::path(filePathName()).filename().string();
    ImGui::TextUnformatted((twk::terminalSafe(file) + " already exists. Replace it?").c_str());
    bool answered = false, replace = false;
    if (ImGui::Button("Replace")) answered = replace = true;
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) answered = true;
    // drawBody ran earlier with replacePending_ still set, so this Escape dismisses the question
    // without also cancelling the dialog.
    if (!answered && keyPressed(ImGuiKey_Escape)) answered = true;
    if (answered) {
        answerReplace(replace);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace twkui
