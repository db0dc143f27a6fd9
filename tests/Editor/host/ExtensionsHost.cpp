// twk_panel_host extensions: the Extensions window on a registry of its own,
// built for the registry's Dear ImGui version (19300).
// Hooks: "hook:onToggled", "hook:saveManifest <bytes of the JSON text>".

#include "Editor/ExtensionsPanel.h"
#include "tests/Editor/host/HostPanel.h"

#include <memory>
#include <string>

namespace {

struct ExtensionsHost : twk::host::Panel {
    twk::ExtensionRegistry registry{twk::kRegistryImguiVersionNum};
    twk::GradingSettings demo;
    twkui::ExtensionsPanelHooks hooks{
        {},
        [] { twk::host::line("hook:onToggled"); },
        [](const std::string& text) { twk::host::line("hook:saveManifest " + std::to_string(text.size())); }};
    bool open = true;

    bool ownWindow() const override { return true; }
    bool accepts(const twk::host::Call&) const override { return false; }
    void draw() override { twkui::extensionsPanel(&open, registry, demo, hooks); }
};

const twk::host::Registrar kExtensions("extensions", [] { return std::make_unique<ExtensionsHost>(); });

} // namespace
