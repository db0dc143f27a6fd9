// twk_panel_host script-editor: the Script Editor in its own window.
//   --call F:open:PATH   opens PATH (a failure is printed as "open failed: <reason>" on stderr)
//   --call F:new         a new, empty text
// The log hook prints "hook:log <line>".

#include "Editor/ScriptEditorPanel.h"
#include "core/TextUtil.h"
#include "tests/Editor/host/HostPanel.h"

#include <cstdio>
#include <memory>

namespace {

using twk::host::Call;

struct ScriptEditorHost : twk::host::Panel {
    twkui::ScriptEditorPanel panel{twkui::ScriptEditorPanel::Hooks{
        [](const std::string& text) { twk::host::line("hook:log " + twk::terminalSafe(text)); }, {}, {}}};
    bool open = true;

    bool ownWindow() const override { return true; }

    bool accepts(const Call& call) const override {
        if (call.action == "open") return call.hasArg && !call.arg.empty();
        return call.action == "new" && !call.hasArg;
    }

    void act(const Call& call) override {
        if (call.action == "new") {
            panel.newFile();
            return;
        }
        std::string reason;
        if (!panel.openFile(call.arg, reason))
            std::fprintf(stderr, "open failed: %s\n", twk::terminalSafe(reason).c_str());
    }

    void draw() override { panel.draw(&open); }
};

const twk::host::Registrar kScriptEditor("script-editor", [] { return std::make_unique<ScriptEditorHost>(); });

} // namespace
