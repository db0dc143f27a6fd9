// The asset browser's window: controls, the clipped grid of cells, the details
// line with its actions, and the large view. Only the rows in view are drawn, so
// a frame costs the visible cells whatever the folder holds.

#include "Editor/AssetBrowserPanel.h"

#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/AssetBrowserModel.h"
#include "core/TextUtil.h"
#include "platform/Shell.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace twkui {

namespace {

namespace ta = twkui::testaid;

constexpr const char* kTitle = "Asset Browser";
constexpr const char* kStateKey = "asset-browser";
constexpr double kTaskPollSeconds = 0.05; // how soon running tasks are looked at again
constexpr const char* kKinds[] = {"All types", "3D models", "Images", "Other"};

constexpr float kSearchWidth = 120.0f;
constexpr float kCellSliderWidth = 90.0f;
constexpr ImU32 kSquareColour = 0xff271f1a;
constexpr ImU32 kSquareTextColour = 0xffafa096;
constexpr ImU32 kNoPreviewColour = 0xff8c8078;
constexpr ImU32 kOutlineColour = 0xff52443c;
constexpr ImU32 kNameColour = 0xfff5ebe6;
constexpr ImU32 kCaptionColour = 0xff9b8c82;

ImTextureID textureId(const BrowserTexture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id));
}

// `clip` (may be null) cuts the glyphs on the CPU, so that the text stays in the draw call of the others.
void drawText(ImDrawList* list, ImVec2 at, ImU32 colour, const std::string& text, const ImVec4* clip = nullptr) {
    list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, colour, text.c_str(), text.c_str() + text.size(), 0.0f,
                  clip);
    ta::noteText(text, at);
}

// The grid's layers: each picture is a draw call of its own (its own texture), so the cells'
// backgrounds go below all of them and their squares, outlines and texts above, two draw calls
// in all instead of three more for every cell.
enum GridLayer { kCellBackground, kCellPicture, kCellText, kGridLayers };

// Text from the folder (names, messages) on one line, cut with an ellipsis to `width`.
std::string oneLine(const std::string& text, float width) { return fitWithEllipsis(twk::terminalSafe(text), width); }

// The folder that holds the file, absolute and without a trailing separator: the
// one argument the file manager gets (a path never begins with '-').
std::string revealTarget(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(file, ec);
    if (ec) folder = file;
    folder = folder.lexically_normal().parent_path();
    return (folder / "").parent_path().string();
}

} // namespace

void AssetBrowserPanel::draw(bool* open) {
    if (hooks_.beforeWindow) hooks_.beforeWindow();
    const bool shown = open == nullptr || *open;
    const bool visible = shown && dock::begin(kTitle, open);
    if (hooks_.afterWindow) hooks_.afterWindow();
    if (!visible) {
        if (shown) dock::end();
        if (ta::isRecording()) cellRects_.assign(items_.size(), CellRect{});
        publishState();
        return;
    }
    pollScan();
    pollThumbs();
    pollView();
    if (ta::isRecording()) cellRects_.assign(items_.size(), CellRect{});

    drawControls();
    drawGrid();
    drawDetails();
    dock::end();
    drawLargeView();
    publishState();
    // What the tasks bring shows without waiting for input (the grid may just have started some).
    if (scanning_ || viewPending_ || loadingCount() > 0 || waitingCount() > 0) redraw::drawWithin(kTaskPollSeconds);
}

void AssetBrowserPanel::drawControls() {
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetNextItemWidth(std::max(120.0f, avail - 210.0f));
    ImGui::InputTextWithHint("##folder", "Folder with models and images", &folder_);
    ImGui::SameLine();
    if (ImGui::Button("...##assetfolder") && hooks_.chooseFolder) {
        std::weak_ptr<AssetBrowserPanel*> self = self_;
        hooks_.chooseFolder(std::string(folder_), [self](const std::string& chosen) {
            const std::shared_ptr<AssetBrowserPanel*> panel = self.lock();
            if (panel && *panel) (*panel)->setFolder(chosen, true);
        });
    }
    sameLineIfFits(buttonWidth("Scan"));
    ImGui::BeginDisabled(scanning_ || folder_.empty());
    if (ImGui::Button("Scan")) startScan();
    ImGui::EndDisabled();
    sameLineIfFits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                   ImGui::CalcTextSize("Subfolders").x);
    ImGui::Checkbox("Subfolders", &includeSubfolders_);

    ImGui::SetNextItemWidth(110.0f);
    ImGui::Combo("##kind", &kindFilter_, kKinds, IM_ARRAYSIZE(kKinds));
    sameLineIfFits(kSearchWidth);
    ImGui::SetNextItemWidth(kSearchWidth);
    ImGui::InputTextWithHint("##filter", "Search name", search_, sizeof search_);
    sameLineIfFits(kCellSliderWidth);
    ImGui::SetNextItemWidth(kCellSliderWidth);
    ImGui::SliderFloat("##cell", &cellSize_, 90.0f, 240.0f, "%.0f px", ImGuiSliderFlags_AlwaysClamp);
    if (scanning_) {
        sameLineIfFits(ImGui::CalcTextSize("scanning...").x);
        ImGui::TextDisabled("scanning...");
    }
    // It can name a file of the folder.
    if (!status_.empty()) textDisabledWrapped(twk::terminalSafe(status_));
}

void AssetBrowserPanel::drawGrid() {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The room the details need below: three frame heights with spacing.
    const float height = ImGui::GetContentRegionAvail().y - 3.0f * ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("##grid", ImVec2(0.0f, std::max(height, 4.0f)), true);

    std::vector<std::int32_t> visible;
    visible.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& item = *items_[i];
        if (passesKindFilter(kindFilter_, item.entry.category) && passesSearch(search_, item.entry.name))
            visible.push_back(static_cast<std::int32_t>(i));
    }
    if (items_.empty() && !scanning_)
        textDisabledWrapped("Choose a folder and press Scan. Models (obj, gltf, glb, stl, ply, fbx, blend) and "
                            "images (png, jpg, bmp, gif, tif, ico) get previews.");

    const GridLayout grid = gridLayout(ImGui::GetContentRegionAvail().x, cellSize_, style.ItemSpacing.x,
                                       ImGui::GetTextLineHeightWithSpacing(), visible.size());
    int loading = loadingCount();
    if (grid.rows > 0) {
        // Each row starts exactly one row height below the last, as the clipper counts.
        const float top = ImGui::GetCursorPosY();
        ImDrawList* list = ImGui::GetWindowDrawList();
        ImDrawListSplitter layers;
        layers.Split(list, kGridLayers);
        ImGuiListClipper clipper;
        clipper.Begin(grid.rows, grid.rowHeight);
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                ImGui::SetCursorPosY(top + static_cast<float>(row) * grid.rowHeight);
                for (int column = 0; column < grid.columns; ++column) {
                    const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.columns) +
                                           static_cast<std::size_t>(column);
                    if (at >= visible.size()) break;
                    if (column > 0) ImGui::SameLine();
                    drawCell(visible[at], grid.rowHeight, loading, layers);
                }
            }
        }
        clipper.End();
        layers.Merge(list);
    }
    ImGui::EndChild();
}

void AssetBrowserPanel::drawCell(std::int32_t index, float rowHeight, int& loading, ImDrawListSplitter& layers) {
    Item& item = *items_[static_cast<std::size_t>(index)];
    // Only cells in view ask, and never more than three at once over the whole list.
    if (item.thumbState == kNone && loading < kMaxLoadingThumbs) {
        requestThumb(item, false);
        if (item.thumbState == kLoading) ++loading;
    }

    const ImGuiStyle& style = ImGui::GetStyle();
    const float cell = cellSize_;
    const float cellHeight = rowHeight - style.ItemSpacing.x;
    ImGui::PushID(index);
    ImGui::BeginGroup();
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##cell", selected_ == index, ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(cell, cellHeight))) {
        selected_ = index;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) viewSelected();
    }
    if (ta::isRecording() && static_cast<std::size_t>(index) < cellRects_.size()) {
        const ta::Rect rect = ta::lastItemRect();
        cellRects_[static_cast<std::size_t>(index)] = CellRect{rect[0], rect[1], rect[2], rect[3], true};
    }
    // Name and caption one line each, whatever bytes the file name holds; a
    // cut one shows whole in the cell's tooltip.
    const std::string name = twk::terminalSafe(item.entry.name), caption = twk::terminalSafe(captionText(item.entry));
    const std::string shownName = oneLine(name, cell - 8.0f), shownCaption = oneLine(caption, cell - 8.0f);
    if (item.thumbState == kNeedsBlender)
        twkui::itemTooltip("Select it and press Preview with Blender");
    else if (shownName != name || shownCaption != caption)
        twkui::itemTooltip((name + "\n" + caption).c_str());

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 a(corner.x + 2.0f, corner.y + 2.0f);
    const ImVec2 b(corner.x + cell - 2.0f, corner.y + cell - 2.0f);
    if (item.thumbState == kReady) {
        layers.SetCurrentChannel(list, kCellPicture);
        list->AddImage(textureId(item.thumbnail), a, b);
        layers.SetCurrentChannel(list, kCellText);
    } else {
        layers.SetCurrentChannel(list, kCellText);
        list->AddRectFilled(a, b, kSquareColour);
        const ImVec2 at(a.x + 6.0f, a.y + 0.4f * cell);
        const float inside = b.x - at.x - 4.0f;
        if (item.thumbState == kNone || item.thumbState == kLoading)
            drawText(list, at, kSquareTextColour, "loading...");
        else if (item.thumbState == kNoPreview)
            drawText(list, at, kSquareTextColour, oneLine(item.entry.extension, inside));
        else
            drawText(list, at, kSquareTextColour, oneLine(item.message, inside));
        if (item.thumbState == kNoPreview) drawText(list, ImVec2(at.x, at.y + 16.0f), kNoPreviewColour, "no preview");
    }
    list->AddRect(a, b, kOutlineColour);

    const ImVec4 captionClip(corner.x, corner.y + cell, corner.x + cell, corner.y + cellHeight);
    drawText(list, ImVec2(corner.x + 4.0f, corner.y + cell), kNameColour, shownName, &captionClip);
    drawText(list, ImVec2(corner.x + 4.0f, corner.y + cell + ImGui::GetFontSize()), kCaptionColour, shownCaption,
             &captionClip);
    layers.SetCurrentChannel(list, kCellBackground);
    ImGui::EndGroup();
    ImGui::PopID();
}

void AssetBrowserPanel::drawDetails() {
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= items_.size()) {
        ImGui::TextDisabled("Click a file to see details. Double-click to open it.");
        return;
    }
    Item& item = *items_[static_cast<std::size_t>(selected_)];
    // The details follow the path on its line while they fit, the path cut to leave them room.
    char details[160] = "";
    if (item.stats.triangleCount != 0)
        std::snprintf(details, sizeof details, "  %llu triangles, %llu vertices, %.2f x %.2f x %.2f",
                      static_cast<unsigned long long>(item.stats.triangleCount),
                      static_cast<unsigned long long>(item.stats.vertexCount), static_cast<double>(item.stats.size.x),
                      static_cast<double>(item.stats.size.y), static_cast<double>(item.stats.size.z));
    else if (item.imageWidth != 0)
        std::snprintf(details, sizeof details, "  %d x %d px", item.imageWidth, item.imageHeight);
    const float detailsWidth = details[0] != '\0' ? ImGui::CalcTextSize(details).x : 0.0f;
    const std::string path = twk::terminalSafe(item.entry.path.string());
    const float room = ImGui::GetContentRegionAvail().x - detailsWidth - ImGui::GetStyle().ItemSpacing.x;
    const std::string shownPath = fitWithEllipsis(path, std::max(room, ImGui::GetContentRegionAvail().x * 0.5f));
    ImGui::TextUnformatted(shownPath.c_str(), shownPath.c_str() + shownPath.size());
    if (shownPath != path) itemTooltip(path.c_str());
    if (details[0] != '\0') {
        sameLineIfFits(detailsWidth);
        ImGui::TextDisabled("%s", details);
    }

    const bool image = item.entry.category == twk::FileCategory::image;
    ImGui::BeginDisabled(item.entry.category == twk::FileCategory::noPreview || viewPending_);
    if (ImGui::Button(image ? "View image" : "View in viewport")) viewSelected();
    ImGui::EndDisabled();
    if (viewPending_) {
        sameLineIfFits(ImGui::CalcTextSize("loading...").x);
        ImGui::TextDisabled("loading...");
    }
    if (item.thumbState == kNeedsBlender) {
        sameLineIfFits(buttonWidth("Preview with Blender"));
        if (ImGui::Button("Preview with Blender")) requestThumb(item, true);
    }
    sameLineIfFits(buttonWidth("Add to library"));
    if (ImGui::Button("Add to library") && hooks_.addToLibrary) hooks_.addToLibrary(item.entry);
    sameLineIfFits(buttonWidth("Show in file manager"));
    // xdg-open shows a folder; it cannot select the file in it. Starting it never waits.
    if (ImGui::Button("Show in file manager")) twk::platform::openPath(revealTarget(item.entry.path));
}

void AssetBrowserPanel::drawLargeView() {
    if (!showView_) return;
    ImGui::SetNextWindowSize(ImVec2(520.0f, 560.0f), ImGuiCond_Appearing);
    const std::string title = "Image: " + twk::terminalSafe(viewName_) + "###imgpreview";
    if (dock::begin(title.c_str(), &showView_)) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const float side = std::max(0.0f, std::min(avail.x, avail.y));
        ImGui::Image(textureId(viewTexture_), ImVec2(side, side));
    }
    dock::end();
}

void AssetBrowserPanel::publishState() const {
    if (!ta::isRecording()) return;
    twk::JsonValue list = twk::JsonValue::array();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& item = *items_[i];
        twk::JsonValue entry = twk::JsonValue::object();
        entry.set("name", item.entry.name).set("thumbState", item.thumbState);
        if (i < cellRects_.size() && cellRects_[i].drawn) {
            const CellRect& r = cellRects_[i];
            entry.set("rect", ta::rectJson(ta::Rect{r.x, r.y, r.w, r.h}));
        } else {
            entry.set("rect", twk::JsonValue());
        }
        list.push(std::move(entry));
    }
    twk::JsonValue state = twk::JsonValue::object();
    state.set("folder", folder_).set("status", status_).set("scanning", scanning_);
    state.set("selected", selected_).set("viewPending", viewPending_).set("showView", showView_);
    state.set("items", std::move(list));
    ta::setState(kStateKey, std::move(state));
}

} // namespace twkui
