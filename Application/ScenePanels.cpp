#include "Application/ScenePanels.h"

#include "Application/ImageTextures.h"
#include "Application/NodeEditorLink.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "core/Building.h"
#include "core/TextUtil.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <string>
#include <vector>

namespace twk::app {

namespace dock = twkui::dock;

namespace {

// A range is a hard limit: a value typed after Ctrl+click is clamped too.
constexpr ImGuiSliderFlags kHardRange = ImGuiSliderFlags_AlwaysClamp;

struct Latch {
    bool nodeSettings = false;
    std::int32_t selection = -2;
    bool undoPending = false; // a field became active and has not changed yet
};

Latch& latch() {
    static Latch l;
    return l;
}

// An image, or the space of one when the texture could not be made.
void swatch(const std::string& material, float side) {
    if (ImTextureID id = materialSwatch(material))
        ImGui::Image(id, ImVec2(side, side));
    else
        ImGui::Dummy(ImVec2(side, side));
}

// The least width of a row of three dragged floats beside its label.
constexpr float kMinDragRow = 176.0f;

// Three dragged floats in one row as wide as the item width, then the label
// (or the label on the line above, as rowLabel puts it). Each component is an
// item of its own ("##LABEL.x", ".y", ".z"); the row is a group, so
// IsItemActivated after it tells that one of them became active.
bool dragFloat3(const char* label, bool labelAbove, twk::Vec3& v, float speed, float min, float max,
                const char* format) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string visible(label, ImGui::FindRenderedTextEnd(label));
    float* values[3] = {&v.x, &v.y, &v.z};
    static constexpr const char* kAxes[3] = {".x", ".y", ".z"};
    bool changed = false;
    twkui::rowLabel(label, labelAbove);
    ImGui::BeginGroup();
    ImGui::PushID(label);
    ImGui::PushMultiItemsWidths(3, ImGui::CalcItemWidth());
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        const std::string id = "##" + visible + kAxes[i];
        changed |= ImGui::DragFloat(id.c_str(), values[i], speed, min, max, format, kHardRange);
        twkui::holdTypedValue(min, max, format);
        ImGui::PopItemWidth();
    }
    ImGui::PopID();
    if (!labelAbove && !visible.empty()) {
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        ImGui::TextUnformatted(visible.c_str());
    }
    ImGui::EndGroup();
    return changed;
}

// An undo step at the first change of the last item (or group) since it became
// active: a field typed into without a change ("nan", the value it had) pushes none.
bool undoAtFirstChange(AppState& app, bool changed) {
    Latch& l = latch();
    if (ImGui::IsItemActivated()) l.undoPending = true;
    if (changed && l.undoPending) {
        pushSceneUndo(app);
        l.undoPending = false;
    }
    if (ImGui::IsItemDeactivated()) l.undoPending = false;
    return changed;
}

// The part editor; true when the part changed.
bool editPart(AppState& app, twk::ScenePart& part) {
    bool changed = false;
    const bool above = twkui::pushItemWidthForLabels({"Name", "Material", "Overhang"});

    std::array<char, 64> name{};
    twk::copyToTextBuffer(name.data(), name.size(), part.name);
    const bool edited =
        undoAtFirstChange(app, ImGui::InputText(twkui::rowLabel("Name", above).c_str(), name.data(), name.size()));
    if (edited) {
        part.name = name.data();
        changed = true;
    }

    twkui::textDisabledWrapped(std::string("Type: ") + shapeText(part.shape));

    // A project file may name any material: it shows as one line.
    const std::string materialLabel = twkui::rowLabel("Material", above);
    swatch(part.material, 18.0f);
    ImGui::SameLine();
    // Every entry in view: the list is short, its rows tall.
    if (ImGui::BeginCombo(materialLabel.c_str(), twk::terminalSafe(part.material).c_str(),
                          ImGuiComboFlags_HeightLargest)) {
        for (const std::string& material : twk::partMaterialNames()) {
            ImGui::PushID(material.c_str());
            swatch(material, 28.0f);
            ImGui::SameLine();
            if (ImGui::Selectable(material.c_str(), material == part.material, 0, ImVec2(0.0f, 28.0f))) {
                pushSceneUndo(app);
                part.material = material;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    const bool rowsAbove = twkui::pushItemWidthForLabels({"Position", sizeLabel(part.shape), "Rotation"}, kMinDragRow);
    changed |= undoAtFirstChange(app, dragFloat3("Position", rowsAbove, part.position, 0.05f, -500.0f, 500.0f, "%.2f"));
    changed |=
        undoAtFirstChange(app, dragFloat3(sizeLabel(part.shape), rowsAbove, part.size, 0.05f, 0.01f, 500.0f, "%.2f"));
    twk::Vec3 rotation = part.rotationDeg;
    if (undoAtFirstChange(app, dragFloat3("Rotation", rowsAbove, rotation, 0.5f, -360.0f, 360.0f, "%.1f deg"))) {
        part.rotationDeg = rotation;
        changed = true;
    }
    ImGui::PopItemWidth();
    if (part.shape == twk::PartShape::GableRoof) {
        const bool moved = ImGui::DragFloat(twkui::rowLabel("Overhang", above).c_str(), &part.overhang, 0.02f, 0.0f,
                                            5.0f, "%.2f", kHardRange);
        twkui::holdTypedValue(0.0f, 5.0f, "%.2f");
        changed |= undoAtFirstChange(app, moved);
    }
    ImGui::PopItemWidth();
    return changed;
}

void propertiesBody(AppState& app) {
    Latch& l = latch();
    if (app.selection != l.selection) {
        l.selection = app.selection;
        l.nodeSettings = false;
    }
    const NodeEditorLink& editor = nodeEditorLink();
    const bool oneNode = editor.selectedNodeCount && editor.selectedNodeCount() == 1;
    if (editor.focused && editor.focused() && oneNode) l.nodeSettings = true;
    if (l.nodeSettings && oneNode && editor.drawNodeSettings) {
        editor.drawNodeSettings();
        return;
    }
    const std::int32_t index = app.selection;
    if (index < 0 || index >= static_cast<std::int32_t>(app.asset.parts.size())) {
        twkui::textDisabledWrapped("Select an object in the viewport or hierarchy.");
        twkui::textDisabledWrapped("Nothing selected: the gizmo moves the whole scene.");
        return;
    }
    if (editPart(app, app.asset.parts[static_cast<std::size_t>(index)])) rebuildScene(app);
    ImGui::Separator();
    if (twkui::buttonWrapped("Duplicate")) duplicateSelection(app);
    twkui::sameLineIfFits(twkui::buttonWidth("Delete"));
    if (twkui::buttonWrapped("Delete")) deleteSelection(app);
}

// One row of the Hierarchy: a part's label (from a project file: one line,
// cut to the row) and its menu.
void hierarchyRow(AppState& app, const std::string& label, std::int32_t row) {
    if (twkui::selectableOneLine(label, row, app.selection == row)) app.selection = row;
    if (ImGui::BeginPopupContextItem()) {
        app.selection = row;
        if (ImGui::MenuItem("Duplicate", "Ctrl+D")) duplicateSelection(app);
        if (ImGui::MenuItem("Delete", "Del")) deleteSelection(app);
        ImGui::EndPopup();
    }
}

} // namespace

void hierarchyPanel(AppState& app) {
    bool& open = panelVisibility().panel(Panel::Hierarchy);
    if (!open) return;
    if (dock::begin("Hierarchy", &open)) {
        constexpr ImGuiTreeNodeFlags kOpen = ImGuiTreeNodeFlags_DefaultOpen;
        if (ImGui::TreeNodeEx("Scene", kOpen)) {
            // The preset name comes from project files too.
            const std::string whole = twk::terminalSafe(app.spec.preset);
            const std::string shown =
                twkui::fitWithEllipsis(whole, ImGui::GetContentRegionAvail().x - ImGui::GetTreeNodeToLabelSpacing());
            const bool presetOpen = ImGui::TreeNodeEx("##preset", kOpen, "%s", shown.c_str());
            if (shown != whole) twkui::itemTooltip(whole.c_str());
            if (presetOpen) {
                // Only the rows in view are laid out, however many parts there
                // are; the selected row too, so that its open menu stays. A
                // row's Delete shortens the list while it is walked.
                const std::vector<std::string>& labels = app.renderer.labels();
                const int count = static_cast<int>(labels.size());
                ImGuiListClipper clipper;
                clipper.Begin(count);
                if (app.selection >= 0 && app.selection < count)
                    clipper.ForceDisplayRangeByIndices(app.selection, app.selection + 1);
                while (clipper.Step())
                    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd && i < static_cast<int>(labels.size());
                         ++i)
                        hierarchyRow(app, labels[static_cast<std::size_t>(i)], i);
                ImGui::TreePop();
            }
            ImGui::TreePop();
        }
    }
    dock::end();
}

void propertiesPanel(AppState& app) {
    bool& open = panelVisibility().panel(Panel::Properties);
    if (!open) return;
    if (dock::begin("Properties", &open)) propertiesBody(app);
    dock::end();
}

const char* shapeText(twk::PartShape shape) {
    switch (shape) {
    case twk::PartShape::Box: return "Box";
    case twk::PartShape::GableRoof: return "Gable roof";
    case twk::PartShape::Cylinder: return "Cylinder";
    case twk::PartShape::Sphere: return "Sphere";
    case twk::PartShape::Cone: return "Cone";
    }
    return "Box";
}

const char* sizeLabel(twk::PartShape shape) {
    switch (shape) {
    case twk::PartShape::GableRoof: return "Size (w, rise, len)";
    case twk::PartShape::Cylinder:
    case twk::PartShape::Cone: return "Size (dia, h, dia)";
    case twk::PartShape::Sphere: return "Size (x, y, z)";
    case twk::PartShape::Box: break;
    }
    return "Size";
}

namespace detail {
void resetPropertiesLatch() { latch() = Latch{}; }
} // namespace detail

} // namespace twk::app
