// The Optional components window's row texts and its rule for what the
// download button may hand to the system opener, with the window drawn on the
// headless Dear ImGui fixture from a test table and a logging opener.

#include "Application/ComponentsPanel.h"

#include "tests/support/ImGuiFixture.h"

#include <algorithm>

namespace twk::app {
namespace {

// Derives the texts from id and name so that the tests can spell them out: the name Blender gives
// the hint "Install Blender." and the id blender ends the address.
twk::OptionalComponent row(const char* id, const char* name, bool found, const char* path, const char* version) {
    twk::OptionalComponent r;
    r.id = id;
    r.name = name;
    r.enables = std::string("the ") + name + " features";
    r.url = std::string("https://example.org/") + id + "/";
    r.hint = std::string("Install ") + name + ".";
    r.found = found;
    r.path = path;
    r.version = version;
    return r;
}

using twk::test::contains;

// Holds the table and the logs that the hooks work on. The hooks read them through this, so a test
// may change a row or swap a hook after SetUp and the next draw uses it.
class ComponentsPanel : public twk::test::ImGuiFixture {
protected:
    // One row for each state the texts tell apart: found with a version, found with neither path
    // nor version, and missing. The tests change the last one by its index 2.
    std::vector<twk::OptionalComponent> table = {
        row("python", "Python 3", true, "/usr/bin/python3", "3.12"),
        row("nvidia", "NVIDIA GPU (CUDA)", true, "", ""),
        row("blender", "Blender", false, "", ""),
    };
    std::vector<std::string> opened;
    int rechecks = 0;
    ComponentsPanelHooks hooks;
    Draw draw = [this] { window("Optional components", [this] { drawComponentsContents(hooks); }); };

    void SetUp() override {
        ImGuiFixture::SetUp();
        hooks.rows = [this] { return table; };
        hooks.recheck = [this] { ++rechecks; };
        // Logs the address and reports success, so a false result from openDownloadPage has to
        // come from its own check and not from the opener.
        hooks.open = [this](std::string_view url) {
            opened.emplace_back(url);
            return true;
        };
        hooks.swatch = [](const std::string&) { return reinterpret_cast<ImTextureID>(1); };
        table[2].url = "https://www.blender.org/download/";
    }
};

TEST_F(ComponentsPanel, StateTexts) {
    EXPECT_EQ(componentStateText(table[0]), "installed 3.12");
    EXPECT_EQ(componentStateText(table[1]), "installed");
    EXPECT_EQ(componentStateText(table[2]), "not installed");
}

TEST_F(ComponentsPanel, FoundRowsShowTheirPathMissingOnesTheirWayToGetThem) {
    frame(draw);
    const std::vector<std::string> t = texts("Optional components");
    for (const char* text : {"Python 3", "installed 3.12", "Unlocks: the Python 3 features", "/usr/bin/python3",
                             "NVIDIA GPU (CUDA)", "installed", "Blender", "not installed", "Install Blender.",
                             "Open download page", "https://www.blender.org/download/", "Re-check"})
        EXPECT_TRUE(contains(t, text)) << text;
    // Found rows offer no download; exactly the missing one has the button.
    const auto& all = items().items;
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& i) { return i.label == "Open download page"; }), 1);
    EXPECT_FALSE(contains(t, "Install Python 3."));

    clickItem("Optional components/Open download page", draw);
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.blender.org/download/"});

    // Re-check detects at once: the frame of the click already lists the new table.
    hooks.recheck = [this] {
        // The table changes inside the hook, so the window has to call recheck before it fetches
        // its rows for the new path to show in that frame.
        ++rechecks;
        table[2].found = true;
        table[2].path = "/opt/blender/blender";
    };
    clickItem("Optional components/Re-check", draw);
    EXPECT_EQ(rechecks, 1);
    EXPECT_TRUE(contains(texts("Optional components"), "/opt/blender/blender"));
    EXPECT_FALSE(contains(texts("Optional components"), "not installed"));
}

// Return value and log are checked together: an accepted address gives true and one entry, a
// refused one false and none.
TEST_F(ComponentsPanel, OnlyPlainHttpsPagesReachTheOpener) {
    struct Case {
        const char* url;
        bool opens;
    };
    // Besides other schemes and plain paths, the list holds addresses that do start with https but
    // carry a space, a tab or the control character 0x7f, or have nothing after the slashes.
    for (const Case& c : std::vector<Case>{{"https://www.blender.org/download/", true},
                                           {"http://x/", false},
                                           {"file:///etc/passwd", false},
                                           {"/usr/bin/xterm", false},
                                           {"-x", false},
                                           {"https://a b/", false},
                                           {"https://a\tb/", false},
                                           {"https://a/\x7f", false},
                                           {"javascript:alert(1)", false},
                                           {"https://", false},
                                           {"", false}}) {
        opened.clear();
        EXPECT_EQ(openDownloadPage(c.url, hooks.open), c.opens) << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
    }
    // Through the window: a row with a bad address does nothing when pressed.
    table[2].url = "file:///etc/passwd";
    frame(draw);
    // The row is still missing, so its button is drawn and can be pressed; the refusal comes with
    // the press and not by hiding the button.
    clickItem("Optional components/Open download page", draw);
    EXPECT_TRUE(opened.empty());
}

} // namespace
} // namespace twk::app
