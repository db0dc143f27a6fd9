/*
 * Opens the asset library on a task and shows it as a filtered table whose rows can be opened,
 * marked as favorites, snapshotted or removed. startLibraryOpen runs openLibraryIn away from the
 * UI thread, pollAssetLibrary takes the result and tries a locked library again, and
 * drawAssetLibrary then works on the opened library. Actions do not touch the shown rows: they set
 * refreshNeeded, and a later pass through drawAssetLibrary runs the search. The current project is
 * reached through the callbacks of LibraryDocument, which may be unset.
 */
#include "Application/AssetLibraryPanel.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TaskState.h"
#include "Application/Widgets/TestAids.h"
#include "core/TextUtil.h"
#include "io/ProjectFile.h"
#include "io/SafePath.h"
#include "platform/KnownFolders.h"

#include <imgui.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace twk::app {

namespace {

const ImVec4 kUnavailableColour(1.0f, 0.42f, 0.42f, 1.0f);
// The filter row's fields.
constexpr float kSearchWidth = 180.0f;
// Used twice, to ask whether the field still fits on the line and to size the field itself; the
// two must agree.
constexpr float kCategoryWidth = 140.0f;
constexpr float kTagsWidth = 160.0f;
// How long a task's open waits for another program's lock, and how soon a failed
// search or a locked open is tried again.
constexpr int kOpenLockWaitMs = 5000;
// Serves both retries, which share state.retryAt.
constexpr double kRetrySeconds = 1.0;
constexpr double kOpenPollSeconds = 0.05; // how soon a running open is looked at again

// Gives logLine the form of a LibraryLog, for the calls made by the real window.
void consoleLog(const std::string& line) { logLine(line); }

// An unset callback reads as an empty string, which addCurrentProject takes for a project without
// a path.
std::string text(const std::function<std::string()>& get) { return get ? get() : std::string(); }

// The tags field split at every ','; the library cleans each piece.
std::vector<std::string> splitTags(const char* tags) {
    // "barn, farm" gives "barn" and " farm"; an empty field gives one empty piece, and "barn,"
    // gives "barn" and an empty one.
    std::vector<std::string> out;
    std::string_view rest(tags);
    while (true) {
        const std::size_t comma = rest.find(',');
        // Added before the end test, so the piece after the last comma is kept: without a comma,
        // substr takes all that is left.
        out.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Opening and snapshots read asset.path as a project file, so they are offered for this kind
// alone.
bool isProject(const twk::AssetRecord& asset) { return asset.kind == "project"; }

} // namespace

AssetLibraryState& assetLibraryState() {
    static AssetLibraryState state;
    return state;
}

// Shared by the whole process. Its callbacks are tested before use here, so the window can be
// drawn before they are set.
LibraryDocument& libraryDocument() {
    static LibraryDocument document;
    return document;
}

// ---- Opening ----

LibraryOpening openLibraryIn(const std::filesystem::path& documents, const std::atomic<bool>* cancel) {
    // Works on its arguments and its return value alone and leaves AssetLibraryState out, which is
    // what lets it run on a task.
    LibraryOpening out;
    const std::filesystem::path root = twk::libraryFolderIn(documents);
    out.folder = root.string();
    std::error_code ignored;
    // Makes the library's root folder on the way. An error is dropped here; whether the library
    // can be used is decided by the open below.
    std::filesystem::create_directories(root / "versions", ignored);
    // Set before the open, which may already meet the lock. `cancel` is null when the open runs
    // without a task.
    out.library.setLockWait(kOpenLockWaitMs, cancel);
    // The returned value is not needed: the caller asks isOpen() and reads out.error.
    out.library.open((root / "library.db").string(), out.error);
    return out;
}

// The one place where an opening enters the state, for the task and for the direct open alike. The
// folder is kept on failure too.
void takeOpenedLibrary(AssetLibraryState& state, LibraryOpening opening, const LibraryLog& log, double now) {
    state.libraryFolder = std::move(opening.folder);
    if (opening.library.isOpen()) {
        state.library = std::move(opening.library);
        // From here on the window's own frames use the library, and a wait for a lock would hold
        // up the drawing; a locked search fails at once and is tried again later.
        state.library.setLockWait(0);
        state.libraryError.clear();
        state.refreshNeeded = true;
        return;
    }
    state.libraryError = std::move(opening.error);
    // Only a lock passes by itself, so other errors get no retry time and pollAssetLibrary leaves
    // them alone.
    if (twk::isLockedError(state.libraryError)) state.retryAt = now + kRetrySeconds;
    // Logged for the first failure only, or a library that stays locked would add a line at each
    // retry.
    if (!state.openFailureLogged && log) log("Asset library unavailable: " + twk::terminalSafe(state.libraryError));
    state.openFailureLogged = true;
}

// Opens on the calling thread, so a lock can hold the caller for up to kOpenLockWaitMs.
void openAssetLibrary(AssetLibraryState& state, const std::filesystem::path& documents, const LibraryLog& log) {
    takeOpenedLibrary(state, openLibraryIn(documents, nullptr), log, 0.0);
}

void startLibraryOpen(AssetLibraryState& state, const std::filesystem::path& documents) {
    // Held covers an opening that has ended but was not taken yet, so a new start cannot discard
    // its result.
    if (state.opening.held()) return;
    // Remembered for the retry in pollAssetLibrary, which gets no folder of its own.
    state.documents = documents;
    // The task has its own copy of the folder and no reference to the state. The second function
    // turns an error text into an opening whose library is closed, so takeOpenedLibrary needs no
    // separate path for it.
    state.opening.start([documents, cancel = state.opening.flag()] { return openLibraryIn(documents, cancel); },
                        [documents](const std::string& error) {
                            LibraryOpening failed;
                            failed.folder = twk::libraryFolderIn(documents).string();
                            failed.error = error;
                            return failed;
                        });
}

// Returns at once; the library becomes usable when a later pollAssetLibrary takes the result.
void openAssetLibrary() { startLibraryOpen(assetLibraryState(), platform::documentsDir()); }

// To be called on each frame, also while the window is closed. The result is taken first, so that
// a locked one can have its retry scheduled in the same call.
void pollAssetLibrary(AssetLibraryState& state, const LibraryLog& log, double now) {
    if (state.opening.ended()) takeOpenedLibrary(state, state.opening.take(), log, now);
    // A still window draws no frames, so without this request a finished opening would wait for
    // the next input.
    if (state.opening.held()) twkui::redraw::drawWithin(kOpenPollSeconds); // the opened library shows at once
    if (state.library.isOpen() || state.opening.held() || !twk::isLockedError(state.libraryError)) return;
    // A lock met at 12.0 s sets retryAt to 13.0; a call at 12.4 asks for a frame within 0.6 s, and
    // the first one from 13.0 on starts the task again.
    if (now >= state.retryAt)
        startLibraryOpen(state, state.documents);
    else
        twkui::redraw::drawWithin(state.retryAt - now);
}

// ---- Actions ----

void refreshLibrary(AssetLibraryState& state) {
    // The flag is cleared only after a successful search, so the caller can tell a failure by
    // finding it still set.
    if (!state.refreshNeeded) return;
    twk::AssetQuery query;
    query.text = state.searchText.data();
    query.category = state.categoryFilter;
    query.favoritesOnly = state.favoritesOnly;
    query.limit = 200;
    // Filled aside, so a failed search leaves the rows of the last good one in the table.
    std::vector<twk::AssetRecord> rows;
    std::string error;
    if (!state.library.search(query, rows, error)) {
        // Never left empty, because the window shows the error line only when queryError has text.
        state.queryError = error.empty() ? std::string("the search failed") : error;
        return;
    }
    state.results = std::move(rows);
    state.queryError.clear();
    state.refreshNeeded = false;
}

void readCategories(AssetLibraryState& state) {
    // Counts attempts, failed ones included.
    ++state.categoryReads;
    std::vector<std::string> categories;
    std::string error;
    // On failure the earlier list stays and is shown below the error.
    if (!state.library.categories(categories, error)) {
        state.categoriesError = error;
        return;
    }
    state.categories = std::move(categories);
    state.categoriesError.clear();
}

AddProjectOutcome addCurrentProject(AssetLibraryState& state, const LibraryDocument& document, const LibraryLog& log) {
    // A library entry needs a file to point to. A project without a path is saved first; if there
    // is no save callback or it returns false, nothing is added.
    if (text(document.path).empty()) {
        if (!document.save || !document.save(true)) return AddProjectOutcome::NotSaved;
    }
    // The project has a path by now, so this writes pending edits to it. The result is not looked
    // at: the entry is added either way.
    if (document.dirty && document.dirty() && document.save) (void)document.save(false);

    twk::AssetRecord record;
    // Name and path are read after the saving above, which may be what gave the project its path.
    record.name = text(document.name);
    record.kind = "project";
    record.category = "projects";
    record.path = text(document.path);
    record.tags = splitTags(state.tagsText.data());
    std::string error;
    // An id of 0 means the library did not take the record; `error` then holds the reason.
    if (state.library.addAsset(record, error) == 0) {
        if (log) log("Library: " + twk::terminalSafe(error));
        return AddProjectOutcome::Refused;
    }
    if (log) log("Added to library: " + twk::terminalSafe(record.name));
    state.refreshNeeded = true;
    return AddProjectOutcome::Added;
}

// The name "Barn" with version 3 gives "Barn_v3.twkproj". The length is not limited here;
// saveVersionSnapshot tests the result.
std::string snapshotFileName(const std::string& assetName, std::int32_t version) {
    return twk::withPlainCharacters(assetName, "/\\<>:\"|?*") + "_v" + std::to_string(version) + ".twkproj";
}

bool saveVersionSnapshot(AssetLibraryState& state, const twk::AssetRecord& asset, const LibraryLog& log) {
    // Logs and returns false, so that each failing step can end the function in one statement.
    const auto fail = [&log](const std::string& error) {
        if (log) log("Snapshot failed: " + twk::terminalSafe(error));
        return false;
    };
    twk::Project project;
    std::string error;
    // Reads the asset's file from disk, so edits not saved yet in the open document are not part
    // of the snapshot.
    if (!twk::loadProject(asset.path, project, error)) return fail(error);
    // Counted from the row as last searched: 2 versions make this one number 3. The refresh asked
    // for at the end brings the count up to date for the next snapshot.
    const std::int32_t version = asset.versionCount + 1;
    const std::string file = snapshotFileName(asset.name, version);
    // A very long name would not make one file name; the set above leaves no
    // separator, so this is the only way out of the versions folder's reach.
    if (!twk::isPlainFileName(file)) return fail("the asset name is too long for a file name");
    const std::string path = (std::filesystem::path(state.libraryFolder) / "versions" / file).string();
    std::error_code ec;
    // symlink_status does not follow links, so a link to a missing target counts as present too.
    // If the status cannot be read the type is not not_found either, and the file is then kept on
    // failure.
    const bool existed = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    // The file comes before the row, so a row is not added for a copy that could not be written.
    if (!twk::saveProject(path, project, error)) return fail(error);
    if (!state.library.addVersion(asset.id, path, "snapshot", error)) {
        // A copy that no row counts is not left behind (one that was there before stays).
        if (!existed) std::filesystem::remove(path, ec);
        // Reports the library's error; a failed removal goes into `ec` and does not replace it.
        return fail(error);
    }
    if (log) log("Saved version " + std::to_string(version) + " of " + twk::terminalSafe(asset.name));
    state.refreshNeeded = true;
    return true;
}

// Flips the value in the row as drawn, not one read again from the library.
void toggleFavorite(AssetLibraryState& state, const twk::AssetRecord& asset, const LibraryLog& log) {
    std::string error;
    if (!state.library.setFavorite(asset.id, !asset.favorite, error) && log)
        log("Library: " + twk::terminalSafe(error));
    // Set after a failure too, so the table goes back to what the library holds.
    state.refreshNeeded = true;
}

// Takes the id alone: the library's entry goes, and nothing here touches the asset's file.
void removeFromLibrary(AssetLibraryState& state, std::int64_t id, const LibraryLog& log) {
    std::string error;
    if (!state.library.removeAsset(id, error) && log) log("Library: " + twk::terminalSafe(error));
    state.refreshNeeded = true;
}

// Rows of another kind do nothing, so callers need not test. The callback's result is ignored.
void openLibraryAsset(const twk::AssetRecord& asset, const LibraryDocument& document) {
    if (isProject(asset) && document.open) (void)document.open(asset.path);
}

void addFileToLibrary(AssetLibraryState& state, const twk::FileEntry& entry, const LibraryLog& log) {
    twk::AssetRecord record;
    // The stem drops just the last extension: "barn.v2.glb" is listed as "barn.v2".
    record.name = entry.path.stem().string();
    // Every category other than image is entered as a model.
    record.kind = entry.category == twk::FileCategory::image ? "texture" : "model";
    record.category = "files";
    record.path = entry.path.string();
    std::string error;
    // On refusal the function ends before refreshNeeded is set, since the list has not changed.
    if (state.library.addAsset(record, error) == 0) {
        if (log) log("Library: " + twk::terminalSafe(error));
        return;
    }
    if (log) log("Added to library: " + twk::terminalSafe(record.name));
    state.refreshNeeded = true;
}

// For callers outside the window: uses the shared state and the console.
void addFileToLibrary(const twk::FileEntry& entry) { addFileToLibrary(assetLibraryState(), entry, consoleLog); }

// ---- Window ----

namespace {

// Changes the filters and marks the list for a refresh; it does not search. drawAssetLibrary runs
// the search right afterwards, so typing shows its effect in the same frame unless a retry is
// being waited for.
void drawFilters(AssetLibraryState& state) {
    ImGui::SetNextItemWidth(kSearchWidth);
    if (ImGui::InputTextWithHint("##libsearch", "Search name, tag, category...", state.searchText.data(),
                                 state.searchText.size()))
        state.refreshNeeded = true;

    twkui::sameLineIfFits(kCategoryWidth);
    ImGui::SetNextItemWidth(kCategoryWidth);
    // An empty filter stands for all categories, both here and in the query.
    const std::string preview =
        state.categoryFilter.empty() ? std::string("All categories") : twk::terminalSafe(state.categoryFilter);
    const bool listOpen = ImGui::BeginCombo("##libcat", preview.c_str());
    // Read each time the list opens, so that new categories show, and not again
    // while it stays open.
    if (listOpen && !state.categoryListOpen) readCategories(state);
    // Last frame's value is what tells opening from staying open, so it is stored after the test
    // above and on closed frames too.
    state.categoryListOpen = listOpen;
    if (listOpen) {
        if (ImGui::Selectable("All categories", state.categoryFilter.empty())) {
            state.categoryFilter.clear();
            state.refreshNeeded = true;
        }
        if (!state.categoriesError.empty())
            ImGui::TextColored(kUnavailableColour, "Could not read the categories: %s",
                               twk::terminalSafe(state.categoriesError).c_str());
        const std::vector<std::string>& categories = state.categories;
        for (std::size_t i = 0; i < categories.size(); ++i) {
            // Dear ImGui takes an item's identity from its label, and two categories may look the
            // same once made displayable; the index keeps them apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(twk::terminalSafe(categories[i]).c_str(), categories[i] == state.categoryFilter)) {
                // Stores the raw category, not the displayed text, because the search has to match
                // what the library holds.
                state.categoryFilter = categories[i];
                state.refreshNeeded = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    // A checkbox has no preset width: it takes a square of the frame's height, the inner spacing
    // and its label.
    twkui::sameLineIfFits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                          ImGui::CalcTextSize("Favorites").x);
    if (ImGui::Checkbox("Favorites", &state.favoritesOnly)) state.refreshNeeded = true;

    twkui::sameLineIfFits(kTagsWidth);
    ImGui::SetNextItemWidth(kTagsWidth);
    // Not a filter, so a change asks for no refresh; addCurrentProject reads the field when its
    // button is pressed.
    ImGui::InputTextWithHint("##libtags", "tags: barn, farm", state.tagsText.data(), state.tagsText.size());
}

// The row's context menu; the action runs after the table so that a refresh
// never changes the list being drawn.
enum class RowAction { None, Open, Favorite, Snapshot, Remove };

// The popup belongs to the item drawn last, so this must follow the row's Selectable before
// another item is drawn. Returns None while the menu is closed or nothing was picked.
RowAction drawRowMenu(const twk::AssetRecord& asset) {
    RowAction action = RowAction::None;
    if (!ImGui::BeginPopupContextItem()) return action;
    if (isProject(asset) && ImGui::MenuItem("Open")) action = RowAction::Open;
    if (ImGui::MenuItem(asset.favorite ? "Remove favorite" : "Favorite")) action = RowAction::Favorite;
    if (isProject(asset) && ImGui::MenuItem("Save version snapshot")) action = RowAction::Snapshot;
    if (ImGui::MenuItem("Remove from library (keeps the file)")) action = RowAction::Remove;
    ImGui::EndPopup();
    return action;
}

void drawTable(AssetLibraryState& state, const LibraryDocument& document, const LibraryLog& log) {
    const ImGuiTableFlags flags =
        ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV;
    // A scrolling table needs a fixed height: the space left below the filters, less 4 pixels.
    const ImVec2 size(0.0f, ImGui::GetContentRegionAvail().y - 4.0f);
    // EndTable must be called only when BeginTable returned true.
    if (!ImGui::BeginTable("assets", 5, flags, size)) return;
    // Keeps the header row in view while the rows scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("*", ImGuiTableColumnFlags_WidthFixed, 22.0f);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Category", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Kind", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Versions", ImGuiTableColumnFlags_WidthFixed, 60.0f);
    ImGui::TableHeadersRow();

    // At most one action is kept per frame, with the index of its row.
    RowAction action = RowAction::None;
    std::size_t actionRow = 0;
    for (std::size_t i = 0; i < state.results.size(); ++i) {
        const twk::AssetRecord& asset = state.results[i];
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        if (asset.favorite) ImGui::TextUnformatted("*");
        ImGui::TableSetColumnIndex(1);
        // Names, categories and kinds come from the library file: one line
        // each, cut to the column, whole in a tooltip.
        const std::string name = twk::terminalSafe(asset.name);
        const std::string shown = twkui::fitWithEllipsis(name, ImGui::GetContentRegionAvail().x);
        // Dear ImGui hides what follows "##" but counts it for the identity, so two assets named
        // Barn, "Barn##12" and "Barn##15", stay separate rows.
        const std::string label = shown + "##" + std::to_string(asset.id);
        // Spans all columns, so a click on any cell selects the row.
        if (ImGui::Selectable(label.c_str(), asset.id == state.selectedId,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
            state.selectedId = asset.id;
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && isProject(asset)) {
                action = RowAction::Open;
                actionRow = i;
            }
        }
        // Refers to the item just drawn, so it stays directly after the Selectable.
        if (shown != name) twkui::itemTooltip(name.c_str());
        // A right click selects as well, so the highlighted row is the one its menu acts on.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) state.selectedId = asset.id;
        if (const RowAction chosen = drawRowMenu(asset); chosen != RowAction::None) {
            action = chosen;
            actionRow = i;
        }
        ImGui::TableSetColumnIndex(2);
        twkui::textOneLine(asset.category);
        ImGui::TableSetColumnIndex(3);
        twkui::textOneLine(asset.kind);
        ImGui::TableSetColumnIndex(4);
        ImGui::Text("%d", asset.versionCount);
    }
    ImGui::EndTable();

    if (action == RowAction::None) return;
    // A copy, so the action keeps its record whatever happens to state.results while it runs.
    const twk::AssetRecord asset = state.results[actionRow];
    switch (action) {
    case RowAction::Open: openLibraryAsset(asset, document); break;
    case RowAction::Favorite: toggleFavorite(state, asset, log); break;
    case RowAction::Snapshot: saveVersionSnapshot(state, asset, log); break;
    case RowAction::Remove: removeFromLibrary(state, asset.id, log); break;
    case RowAction::None: break;
    }
}

} // namespace

// `open` may be null for a window that cannot be closed; otherwise the close button writes to it.
void drawAssetLibrary(AssetLibraryState& state, const LibraryDocument& document, const LibraryLog& log, bool* open) {
    if (open != nullptr && !*open) return;
    const bool visible = twkui::dock::begin("Asset Library", open);
    if (visible) {
        if (!state.library.isOpen()) {
            // Shown for the first attempt only. During a retry the last error stays, so the text
            // does not flicker between the two once a second.
            if (state.opening.held() && state.libraryError.empty())
                ImGui::TextDisabled("Opening the library...");
            else
                twkui::textOneLine("Library unavailable: " + state.libraryError, &kUnavailableColour);
        } else {
            drawFilters(state);
            twkui::sameLineIfFits(twkui::buttonWidth("Add current project"));
            // A save dialog that was cancelled ends the window for this frame.
            const bool ended = ImGui::Button("Add current project") &&
                               addCurrentProject(state, document, log) == AddProjectOutcome::NotSaved;
            // After a cancelled save dialog the filters and the button are drawn, but the search
            // and the table wait for the next frame.
            if (!ended) {
                // A failed search (another program holds the file) is tried again a second later.
                const double now = ImGui::GetTime();
                // retryAt holds back a search that failed a moment ago; without the test a locked
                // file would be searched again on each frame.
                if (state.refreshNeeded && now >= state.retryAt) {
                    refreshLibrary(state);
                    // Still set after refreshLibrary means that the search failed.
                    if (state.refreshNeeded) state.retryAt = now + kRetrySeconds;
                }
                // Asks for the frame that does the retry, as a still window would not draw one.
                // The maximum turns a time already past into a request for now.
                if (state.refreshNeeded) twkui::redraw::drawWithin(std::max(state.retryAt - now, 0.0));
                if (!state.queryError.empty())
                    ImGui::TextColored(kUnavailableColour, "Could not read the library: %s",
                                       twk::terminalSafe(state.queryError).c_str());
                ImGui::Separator();
                // Drawn after the refresh, so the rows cannot change while the table walks them.
                // An action taken here shows after a later refresh.
                drawTable(state, document, log);
            }
        }
    }
    // Called whether or not begin reported the window visible; only an already closed window
    // returns before the pair.
    twkui::dock::end();
}

// The poll comes first and does not depend on the window being open, so a library opened by now is
// drawn in this same frame.
void assetLibraryPanel() {
    AssetLibraryState& state = assetLibraryState();
    pollAssetLibrary(state, consoleLog, ImGui::GetTime());
    drawAssetLibrary(state, libraryDocument(), consoleLog, &panelVisibility().panel(Panel::AssetLibrary));
    if (twkui::testaid::isRecording()) {
        // What the tests look at: whether this thread ever met a lock, and the reads.
        const std::uint64_t here = twk::detail::lockWaitCalls(std::this_thread::get_id());
        twkui::testaid::setState(
            "asset-library", twk::JsonValue::object()
                                 .set("open", state.library.isOpen())
                                 .set("rows", static_cast<double>(state.results.size()))
                                 .set("queryError", state.queryError)
                                 .set("libraryError", state.libraryError)
                                 .set("categoryReads", static_cast<double>(state.categoryReads))
                                 .set("uiLockWaits", static_cast<double>(here))
                                 .set("otherLockWaits", static_cast<double>(twk::detail::lockWaitCallsTotal() - here)));
    }
}

} // namespace twk::app
