#include "Application/AssetLibraryPanel.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "core/TextUtil.h"
#include "io/ProjectFile.h"
#include "io/SafePath.h"
#include "platform/KnownFolders.h"

#include <imgui.h>

#include <cstring>
#include <string_view>
#include <system_error>

namespace twk::app {

namespace {

const ImVec4 kUnavailableColour(1.0f, 0.42f, 0.42f, 1.0f);
// The filter row's fields.
constexpr float kSearchWidth = 180.0f;
constexpr float kCategoryWidth = 140.0f;
constexpr float kTagsWidth = 160.0f;

void consoleLog(const std::string& line) { logLine(line); }

std::string text(const std::function<std::string()>& get) { return get ? get() : std::string(); }

// The tags field split at every ','; the library cleans each piece.
std::vector<std::string> splitTags(const char* tags) {
    std::vector<std::string> out;
    std::string_view rest(tags);
    while (true) {
        const std::size_t comma = rest.find(',');
        out.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

bool isProject(const twk::AssetRecord& asset) { return asset.kind == "project"; }

} // namespace

AssetLibraryState& assetLibraryState() {
    static AssetLibraryState state;
    return state;
}

LibraryDocument& libraryDocument() {
    static LibraryDocument document;
    return document;
}

// ---- Opening ----

void openAssetLibrary(AssetLibraryState& state, const std::filesystem::path& documents, const LibraryLog& log) {
    const std::filesystem::path root = twk::libraryFolderIn(documents);
    state.libraryFolder = root.string();
    std::error_code ignored;
    std::filesystem::create_directories(root / "versions", ignored);
    state.libraryError.clear();
    if (!state.library.open((root / "library.db").string(), state.libraryError) && log)
        log("Asset library unavailable: " + twk::terminalSafe(state.libraryError));
}

void openAssetLibrary() { openAssetLibrary(assetLibraryState(), platform::documentsDir(), consoleLog); }

// ---- Actions ----

void refreshLibrary(AssetLibraryState& state) {
    if (!state.refreshNeeded) return;
    twk::AssetQuery query;
    query.text = state.searchText.data();
    query.category = state.categoryFilter;
    query.favoritesOnly = state.favoritesOnly;
    query.limit = 200;
    state.results = state.library.search(query);
    state.refreshNeeded = false;
}

AddProjectOutcome addCurrentProject(AssetLibraryState& state, const LibraryDocument& document, const LibraryLog& log) {
    if (text(document.path).empty()) {
        if (!document.save || !document.save(true)) return AddProjectOutcome::NotSaved;
    }
    if (document.dirty && document.dirty() && document.save) (void)document.save(false);

    twk::AssetRecord record;
    record.name = text(document.name);
    record.kind = "project";
    record.category = "projects";
    record.path = text(document.path);
    record.tags = splitTags(state.tagsText.data());
    std::string error;
    if (state.library.addAsset(record, error) == 0) {
        if (log) log("Library: " + twk::terminalSafe(error));
        return AddProjectOutcome::Refused;
    }
    if (log) log("Added to library: " + twk::terminalSafe(record.name));
    state.refreshNeeded = true;
    return AddProjectOutcome::Added;
}

std::string snapshotFileName(const std::string& assetName, std::int32_t version) {
    std::string name = assetName;
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\<>:\"|?*", c) != nullptr) c = '_';
    }
    return name + "_v" + std::to_string(version) + ".twkproj";
}

bool saveVersionSnapshot(AssetLibraryState& state, const twk::AssetRecord& asset, const LibraryLog& log) {
    const auto fail = [&log](const std::string& error) {
        if (log) log("Snapshot failed: " + twk::terminalSafe(error));
        return false;
    };
    twk::Project project;
    std::string error;
    if (!twk::loadProject(asset.path, project, error)) return fail(error);
    const std::int32_t version = asset.versionCount + 1;
    const std::string file = snapshotFileName(asset.name, version);
    // A very long name would not make one file name; the set above leaves no
    // separator, so this is the only way out of the versions folder's reach.
    if (!twk::isPlainFileName(file)) return fail("the asset name is too long for a file name");
    const std::string path = (std::filesystem::path(state.libraryFolder) / "versions" / file).string();
    if (!twk::saveProject(path, project, error)) return fail(error);
    if (!state.library.addVersion(asset.id, path, "snapshot", error)) return fail(error);
    if (log) log("Saved version " + std::to_string(version) + " of " + twk::terminalSafe(asset.name));
    state.refreshNeeded = true;
    return true;
}

void toggleFavorite(AssetLibraryState& state, const twk::AssetRecord& asset) {
    state.library.setFavorite(asset.id, !asset.favorite);
    state.refreshNeeded = true;
}

void removeFromLibrary(AssetLibraryState& state, std::int64_t id) {
    state.library.removeAsset(id);
    state.refreshNeeded = true;
}

void openLibraryAsset(const twk::AssetRecord& asset, const LibraryDocument& document) {
    if (isProject(asset) && document.open) (void)document.open(asset.path);
}

void addFileToLibrary(AssetLibraryState& state, const twk::FileEntry& entry, const LibraryLog& log) {
    twk::AssetRecord record;
    record.name = entry.path.stem().string();
    record.kind = entry.category == twk::FileCategory::image ? "texture" : "model";
    record.category = "files";
    record.path = entry.path.string();
    std::string error;
    if (state.library.addAsset(record, error) == 0) {
        if (log) log("Library: " + twk::terminalSafe(error));
        return;
    }
    if (log) log("Added to library: " + twk::terminalSafe(record.name));
    state.refreshNeeded = true;
}

void addFileToLibrary(const twk::FileEntry& entry) { addFileToLibrary(assetLibraryState(), entry, consoleLog); }

// ---- Window ----

namespace {

void drawFilters(AssetLibraryState& state) {
    ImGui::SetNextItemWidth(kSearchWidth);
    if (ImGui::InputTextWithHint("##libsearch", "Search name, tag, category...", state.searchText.data(),
                                 state.searchText.size()))
        state.refreshNeeded = true;

    twkui::sameLineIfFits(kCategoryWidth);
    ImGui::SetNextItemWidth(kCategoryWidth);
    const std::string preview =
        state.categoryFilter.empty() ? std::string("All categories") : twk::terminalSafe(state.categoryFilter);
    if (ImGui::BeginCombo("##libcat", preview.c_str())) {
        if (ImGui::Selectable("All categories", state.categoryFilter.empty())) {
            state.categoryFilter.clear();
            state.refreshNeeded = true;
        }
        // Fetched while the list is open, so that new categories show at once.
        const std::vector<std::string> categories = state.library.categories();
        for (std::size_t i = 0; i < categories.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(twk::terminalSafe(categories[i]).c_str(), categories[i] == state.categoryFilter)) {
                state.categoryFilter = categories[i];
                state.refreshNeeded = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    twkui::sameLineIfFits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                          ImGui::CalcTextSize("Favorites").x);
    if (ImGui::Checkbox("Favorites", &state.favoritesOnly)) state.refreshNeeded = true;

    twkui::sameLineIfFits(kTagsWidth);
    ImGui::SetNextItemWidth(kTagsWidth);
    ImGui::InputTextWithHint("##libtags", "tags: barn, farm", state.tagsText.data(), state.tagsText.size());
}

// The row's context menu; the action runs after the table so that a refresh
// never changes the list being drawn.
enum class RowAction { None, Open, Favorite, Snapshot, Remove };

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
    const ImVec2 size(0.0f, ImGui::GetContentRegionAvail().y - 4.0f);
    if (!ImGui::BeginTable("assets", 5, flags, size)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("*", ImGuiTableColumnFlags_WidthFixed, 22.0f);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Category", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Kind", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Versions", ImGuiTableColumnFlags_WidthFixed, 60.0f);
    ImGui::TableHeadersRow();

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
        const std::string label = shown + "##" + std::to_string(asset.id);
        if (ImGui::Selectable(label.c_str(), asset.id == state.selectedId,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
            state.selectedId = asset.id;
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && isProject(asset)) {
                action = RowAction::Open;
                actionRow = i;
            }
        }
        if (shown != name) twkui::itemTooltip(name.c_str());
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
    const twk::AssetRecord asset = state.results[actionRow];
    switch (action) {
    case RowAction::Open: openLibraryAsset(asset, document); break;
    case RowAction::Favorite: toggleFavorite(state, asset); break;
    case RowAction::Snapshot: saveVersionSnapshot(state, asset, log); break;
    case RowAction::Remove: removeFromLibrary(state, asset.id); break;
    case RowAction::None: break;
    }
}

} // namespace

void drawAssetLibrary(AssetLibraryState& state, const LibraryDocument& document, const LibraryLog& log, bool* open) {
    if (open != nullptr && !*open) return;
    const bool visible = twkui::dock::begin("Asset Library", open);
    if (visible) {
        if (!state.library.isOpen()) {
            twkui::textOneLine("Library unavailable: " + state.libraryError, &kUnavailableColour);
        } else {
            drawFilters(state);
            twkui::sameLineIfFits(twkui::buttonWidth("Add current project"));
            // A save dialog that was cancelled ends the window for this frame.
            const bool ended = ImGui::Button("Add current project") &&
                               addCurrentProject(state, document, log) == AddProjectOutcome::NotSaved;
            if (!ended) {
                refreshLibrary(state);
                ImGui::Separator();
                drawTable(state, document, log);
            }
        }
    }
    twkui::dock::end();
}

void assetLibraryPanel() {
    drawAssetLibrary(assetLibraryState(), libraryDocument(), consoleLog, &panelVisibility().panel(Panel::AssetLibrary));
}

} // namespace twk::app
