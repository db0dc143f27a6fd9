// asset-browser: the asset browser panel in its own window, its hooks printing
// one line each. Actions:
//   scan:PATH     set the folder field and scan it
//   wait-scan     hold this frame until a running scan has ended and is taken
//   wait-thumbs   the same for the thumbnails that are loading
//   wait-view     the same for a running large view
// The waits poll the panel meanwhile, so that a run's frames do not depend on the
// machine's speed. Hooks:
//   hook:makeTexture <w>x<h>          a real GL texture was made
//   hook:showMeshes <n> meshes <name>
//   hook:addToLibrary <path>
//   hook:log <line>
//   hook:chooseFolder <text>

#include "Editor/AssetBrowserPanel.h"
#include "core/TextUtil.h"
#include "tests/Editor/host/HostPanel.h"
#include "tests/support/Wait.h"

#include <GL/gl.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using twk::host::Call;
using twk::host::line;

// Textures are freed only while the context lives: the panel goes in shutdown().
bool glAlive = true;

twkui::BrowserTexture makeTexture(const twk::Image& image) {
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return {};
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    line("hook:makeTexture " + std::to_string(image.width) + "x" + std::to_string(image.height));
    twkui::BrowserTexture texture;
    texture.id = name;
    texture.resource = std::shared_ptr<void>(nullptr, [name](void*) {
        if (glAlive) glDeleteTextures(1, &name);
    });
    return texture;
}

struct AssetBrowserHost : twk::host::Panel {
    bool open = true;
    std::unique_ptr<twkui::AssetBrowserPanel> panel;

    AssetBrowserHost() {
        twkui::AssetBrowserPanel::Hooks hooks;
        hooks.makeTexture = makeTexture;
        hooks.showMeshes = [](std::vector<twk::Mesh> meshes, const std::string& name) {
            line("hook:showMeshes " + std::to_string(meshes.size()) + " meshes " + twk::terminalSafe(name));
        };
        hooks.addToLibrary = [](const twk::FileEntry& entry) {
            line("hook:addToLibrary " + twk::terminalSafe(entry.path.string()));
        };
        hooks.log = [](const std::string& text) { line("hook:log " + twk::terminalSafe(text)); };
        hooks.chooseFolder = [](const std::string& current, std::function<void(const std::string&)>) {
            line("hook:chooseFolder " + twk::terminalSafe(current));
        };
        panel = std::make_unique<twkui::AssetBrowserPanel>(std::move(hooks));
    }

    bool ownWindow() const override { return true; }
    bool accepts(const Call& call) const override {
        if (call.action == "scan") return call.hasArg && !call.arg.empty();
        return (call.action == "wait-scan" || call.action == "wait-thumbs" || call.action == "wait-view") &&
               !call.hasArg;
    }

    void act(const Call& call) override {
        if (call.action == "scan") {
            panel->setFolder(call.arg, true);
            return;
        }
        twkui::AssetBrowserPanel& p = *panel;
        bool ended = false;
        if (call.action == "wait-scan") {
            ended = twk::test::waitUntil([&] {
                p.pollScan();
                return !p.scanning();
            });
        } else if (call.action == "wait-thumbs") {
            ended = twk::test::waitUntil([&] {
                p.pollThumbs();
                return p.loadingCount() == 0;
            });
        } else {
            ended = twk::test::waitUntil([&] {
                p.pollView();
                return !p.viewPending();
            });
        }
        if (!ended) std::fprintf(stderr, "%s: the task did not end\n", call.action.c_str());
    }

    void draw() override { panel->draw(&open); }
    // Waits for the tasks and frees the textures while GL is still there.
    void shutdown() override {
        panel.reset();
        glAlive = false;
    }
};

const twk::host::Registrar kAssetBrowser("asset-browser", [] { return std::make_unique<AssetBrowserHost>(); });

} // namespace
