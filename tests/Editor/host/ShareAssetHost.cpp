// share-asset: the Share asset window (its own floating window, as in the desktop
// program) with the real online services. Actions:
//   session:FILE   store the refresh token that FILE holds as the signed-in session
//   wait-upload    hold this frame until a running upload has ended and its result
//                  is taken (the tasks polled meanwhile), so that a run's frames do
//                  not depend on the machine's speed
//   wait-list      the same for a running listing
//   wait-summary   hold this frame until the source folder's checklist is counted
//                  and the signed-in check has found the stored session
// Hooks: "hook:log <line>", "hook:openUrl <url>", "hook:openAccount",
// "hook:pickSource <0|1> <current source>" (nothing is chosen).

#include "Editor/ShareAssetPanel.h"
#include "online/AccountSession.h"
#include "platform/FileRead.h"
#include "tests/Editor/host/HostPanel.h"
#include "tests/support/Wait.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

using twk::host::Call;
using twk::host::line;

twkui::ShareAssetPanel::Hooks printingHooks() {
    twkui::ShareAssetPanel::Hooks hooks;
    hooks.log = [](const std::string& text) { line("hook:log " + text); };
    hooks.openUrl = [](const std::string& url) { line("hook:openUrl " + url); };
    hooks.openAccount = [] { line("hook:openAccount"); };
    hooks.pickSource = [](bool folder, const std::string& current, std::function<void(const std::string&)>) {
        line(std::string("hook:pickSource ") + (folder ? "1 " : "0 ") + current);
    };
    return hooks;
}

void storeSession(const std::string& file) {
    std::string token, error;
    if (!twk::platform::readRegularFile(file, 65536, token, error)) {
        std::fprintf(stderr, "session: %s\n", error.c_str());
        return;
    }
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (!twk::saveSession(token)) std::fprintf(stderr, "session: the session could not be saved\n");
}

struct ShareAssetHost : twk::host::Panel {
    twkui::ShareAssetPanel panel{printingHooks()};
    bool open = true;
    bool sessionStored = false;

    bool ownWindow() const override { return true; }

    bool accepts(const Call& call) const override {
        if (call.action == "session") return call.hasArg && !call.arg.empty();
        return (call.action == "wait-upload" || call.action == "wait-list" || call.action == "wait-summary") &&
               !call.hasArg;
    }

    void act(const Call& call) override {
        if (call.action == "session") {
            storeSession(call.arg);
            sessionStored = true;
            return;
        }
        bool ended = false;
        if (call.action == "wait-summary") {
            ended = twk::test::waitUntil([&] {
                panel.refreshSignedIn();
                return panel.signInChecked() && panel.signedIn() == sessionStored && !panel.checklist().pending;
            });
        } else {
            bool& running = call.action == "wait-upload" ? panel.uploadRunning : panel.listRunning;
            ended = twk::test::waitUntil([&] {
                panel.pollTasks();
                return !running;
            });
        }
        if (!ended) std::fprintf(stderr, "%s: the task did not end\n", call.action.c_str());
    }

    void draw() override { panel.draw(&open); }
};

const twk::host::Registrar kShareAsset("share-asset", [] { return std::make_unique<ShareAssetHost>(); });

} // namespace
