#pragma once
// The asset browser in the headless Dear ImGui fixture: its window at (0,0)
// filling the display (or collapsed when a test asks), real widgets, injected input.

#include "Application/Widgets/Dock.h"
#include "tests/Editor/AssetBrowserFixtures.h"
#include "tests/support/ImGuiFixture.h"

#include <imgui.h>

#include <memory>
#include <optional>

namespace twk::test {

class AssetBrowserWindow : public ImGuiFixture {
protected:
    BrowserHome home;
    HookLog hookLog;
    ManualLauncher tasks;
    std::unique_ptr<twkui::AssetBrowserPanel> panel;
    bool open = true;
    bool collapsed = false;
    const Draw draw = [this] { panel->draw(&open); };

    void SetUp() override {
        ImGuiFixture::SetUp();
        twkui::dock::detail::reset();
    }
    void TearDown() override {
        tasks.abandon();
        panel.reset();
        ImGuiFixture::TearDown();
    }

    // The panel on the manual launcher, or on `launcher` when given.
    void makePanel(std::optional<twkui::AssetBrowserPanel::Launcher> launcher = std::nullopt) {
        twkui::AssetBrowserPanel::Hooks hooks = hookLog.hooks();
        hooks.beforeWindow = [this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::SetNextWindowCollapsed(collapsed);
        };
        panel = std::make_unique<twkui::AssetBrowserPanel>(std::move(hooks),
                                                           launcher ? std::move(*launcher) : tasks.launcher());
    }

    // Scans `folder` with the scan's real body and takes the result in one frame.
    void scan(const fs::path& folder) {
        const std::size_t before = tasks.scans.started();
        panel->setFolder(folder.string(), true);
        ASSERT_EQ(tasks.scans.started(), before + 1);
        tasks.scans.run(before);
        frame(draw);
        ASSERT_FALSE(panel->scanning());
    }

    // The centre of item `index`'s cell in the last frame, from the panel's test state.
    ImVec2 cellCentre(std::int32_t index) const {
        const twk::JsonValue* state = items().state.find("asset-browser");
        const twk::JsonValue* list = state ? state->find("items") : nullptr;
        if (!list || index < 0 || static_cast<std::size_t>(index) >= list->items.size()) {
            ADD_FAILURE() << "no item " << index << " in the test state";
            return ImVec2(-1.0f, -1.0f);
        }
        const twk::JsonValue* rect = list->items[static_cast<std::size_t>(index)].find("rect");
        if (!rect || rect->items.size() != 4) {
            ADD_FAILURE() << "item " << index << " was not drawn";
            return ImVec2(-1.0f, -1.0f);
        }
        return ImVec2(static_cast<float>(rect->items[0].number + rect->items[2].number / 2),
                      static_cast<float>(rect->items[1].number + rect->items[3].number / 2));
    }
};

} // namespace twk::test
