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

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace twk::app {

namespace dock = twkui::dock;

namespace {

// A range is a hard limit: a value typed after Ctrl+click is clamped too.
constexpr ImGuiSliderFlags kHardRange = ImGuiSliderFlags_AlwaysClamp;

struct Latch {
    bool nodeSettings = false;
    std::int32_t selection = -2;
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

// The row of three dragged floats, and whether its label goes on the line
// above: it does when the label beside the row would leave less than this.
constexpr float kMinDragRow = 176.0f;

struct DragRows {
    float width = 0.0f;
    bool labelAbove = false;
};

// One layout for all the rows of a part: as wide as the widest label leaves
// room for beside them, or the whole width with the labels above.
DragRows dragRows(std::initializer_list<const char*> labels) {
    float widest = 0.0f;
    for (const char* label : labels) widest = std::max(widest, ImGui::CalcTextSize(label, nullptr, true).x);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float beside = avail - widest - ImGui::GetStyle().ItemInnerSpacing.x;
    return beside >= kMinDragRow ? DragRows{beside, false} : DragRows{avail, true};
}

// Three dragged floats in one row, then the label (or the label on the line
// above). Each component is an item of its own ("##LABEL.x", ".y", ".z"); the
// row is a group, so IsItemActivated after it tells that one of them became
// active.
bool dragFloat3(const char* label, const DragRows& rows, twk::Vec3& v, float speed, float min, float max,
                const char* format) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string visible(label, ImGui::FindRenderedTextEnd(label));
    float* values[3] = {&v.x, &v.y, &v.z};
    static constexpr const char* kAxes[3] = {".x", ".y", ".z"};
    bool changed = false;
    if (rows.labelAbove && !visible.empty()) ImGui::TextUnformatted(visible.c_str());
    ImGui::BeginGroup();
    ImGui::PushID(label);
    ImGui::PushMultiItemsWidths(3, rows.width);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        const std::string id = "##" + visible + kAxes[i];
        changed |= ImGui::DragFloat(id.c_str(), values[i], speed, min, max, format, kHardRange);
        twkui::holdTypedValue(min, max, format);
        ImGui::PopItemWidth();
    }
    ImGui::PopID();
    if (!rows.labelAbove && !visible.empty()) {
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        ImGui::TextUnformatted(visible.c_str());
    }
    ImGui::EndGroup();
    return changed;
}

// An undo step when the last item (or group) became active this frame.
void undoOnActivation(AppState& app) {
    if (ImGui::IsItemActivated()) pushSceneUndo(app);
}

// The part editor; true when the part changed.
bool editPart(AppState& app, twk::ScenePart& part) {
    bool changed = false;
    twkui::pushItemWidthForLabels({"Name", "Material", "Overhang"});

    std::array<char, 64> name{};
    twk::copyToTextBuffer(name.data(), name.size(), part.name);
    const bool edited = ImGui::InputText("Name", name.data(), name.size());
    undoOnActivation(app);
    if (edited) {
        part.name = name.data();
        changed = true;
    }

    ImGui::TextDisabled("Type: %s", shapeText(part.shape));

    swatch(part.material, 18.0f);
    ImGui::SameLine();
    // Every entry in view: the list is short, its rows tall.
    if (ImGui::BeginCombo("Material", part.material.c_str(), ImGuiComboFlags_HeightLargest)) {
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

    const DragRows rows = dragRows({"Position", sizeLabel(part.shape), "Rotation"});
    changed |= dragFloat3("Position", rows, part.position, 0.05f, -500.0f, 500.0f, "%.2f");
    undoOnActivation(app);
    changed |= dragFloat3(sizeLabel(part.shape), rows, part.size, 0.05f, 0.01f, 500.0f, "%.2f");
    undoOnActivation(app);
    twk::Vec3 rotation = part.rotationDeg;
    if (dragFloat3("Rotation", rows, rotation, 0.5f, -360.0f, 360.0f, "%.1f deg")) {
        part.rotationDeg = rotation;
        changed = true;
    }
    undoOnActivation(app);
    if (part.shape == twk::PartShape::GableRoof) {
        changed |= ImGui::DragFloat("Overhang", &part.overhang, 0.02f, 0.0f, 5.0f, "%.2f", kHardRange);
        twkui::holdTypedValue(0.0f, 5.0f, "%.2f");
        undoOnActivation(app);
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
    if (ImGui::Button("Duplicate")) duplicateSelection(app);
    twkui::sameLineIfFits(twkui::buttonWidth("Delete"));
    if (ImGui::Button("Delete")) deleteSelection(app);
}

} // namespace

void hierarchyPanel(AppState& app) {
    bool& open = panelVisibility().panel(Panel::Hierarchy);
    if (!open) return;
    if (dock::begin("Hierarchy", &open)) {
        constexpr ImGuiTreeNodeFlags kOpen = ImGuiTreeNodeFlags_DefaultOpen;
        if (ImGui::TreeNodeEx("Scene", kOpen)) {
            if (ImGui::TreeNodeEx("##preset", kOpen, "%s", app.spec.preset.c_str())) {
                const std::vector<std::string>& labels = app.renderer.labels();
                for (std::size_t i = 0; i < labels.size(); ++i) {
                    const std::int32_t row = static_cast<std::int32_t>(i);
                    // Part names come from project files: one line, cut to the row.
                    const std::string whole = twk::terminalSafe(labels[i]);
                    const std::string shown = twkui::fitWithEllipsis(whole, ImGui::GetContentRegionAvail().x);
                    const std::string label = shown + "##" + std::to_string(i);
                    if (ImGui::Selectable(label.c_str(), app.selection == row)) app.selection = row;
                    if (shown != whole) twkui::itemTooltip(whole.c_str());
                    if (ImGui::BeginPopupContextItem()) {
                        app.selection = row;
                        if (ImGui::MenuItem("Duplicate", "Ctrl+D")) duplicateSelection(app);
                        if (ImGui::MenuItem("Delete", "Del")) deleteSelection(app);
                        ImGui::EndPopup();
                    }
                }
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
