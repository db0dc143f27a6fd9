#pragma once
// A Dear ImGui context with no back end for widget tests: no ini file, a
// 1680 x 960 display, 1/60 s frames, fonts built, the GLFW back end's KeyMap,
// and the test-aid registry recording. Input goes straight into ImGuiIO; each
// helper runs whole frames through frame(fn), where fn draws the widgets.

#include "Application/Widgets/FitText.h"
#include "Application/Widgets/TestAids.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace twk::test {

// Whether `texts` (a window's, say) holds `text` whole.
inline bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class ImGuiFixture : public ::testing::Test {
protected:
    using Draw = std::function<void()>;

    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(1680.0f, 960.0f);
        io.DeltaTime = 1.0f / 60.0f;
        twkui::buildFonts();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        twkui::testaid::setGlfwKeyMap(io);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        twkui::testaid::setRecording(true);
    }

    void TearDown() override {
        twkui::testaid::setRecording(false);
        ImGui::DestroyContext(context_);
    }

    // One whole frame: NewFrame, fn, Render; the registry closes the frame.
    void frame(const Draw& fn) {
        ImGui::NewFrame();
        twkui::testaid::beginFrame();
        if (fn) fn();
        ImGui::Render();
        twkui::testaid::endFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.MouseWheel = 0.0f;
    }

    // A window at (0,0) filling the display, holding what fn draws.
    void window(const char* name, const Draw& fn, ImGuiWindowFlags flags = 0) {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin(name, nullptr,
                     flags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoSavedSettings);
        fn();
        ImGui::End();
    }

    void move(float x, float y, const Draw& fn) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame(fn);
    }

    // Button 0 down on one frame and up on the next, at (x, y).
    void click(float x, float y, const Draw& fn) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = true;
        frame(fn);
        io.MouseDown[0] = false;
        frame(fn);
    }

    void doubleClick(float x, float y, const Draw& fn) {
        click(x, y, fn);
        click(x, y, fn);
    }

    // Down at `from`, then `frames` frames moving in equal steps to `to`, then up.
    void drag(ImVec2 from, ImVec2 to, int frames, const Draw& fn) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        io.MouseDown[0] = true;
        frame(fn);
        for (int i = 1; i <= frames; ++i) {
            io.MousePos = ImVec2(from.x + (to.x - from.x) * static_cast<float>(i) / static_cast<float>(frames),
                                 from.y + (to.y - from.y) * static_cast<float>(i) / static_cast<float>(frames));
            frame(fn);
        }
        io.MouseDown[0] = false;
        frame(fn);
    }

    // A key spec as the input script has it ("ctrl+z", "enter"): pressed for one
    // frame, released on the next.
    void key(std::string_view spec, const Draw& fn) {
        twkui::testaid::KeySpec k;
        ASSERT_TRUE(twkui::testaid::parseKeySpec(spec, k)) << spec;
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = k.ctrl;
        io.KeyShift = k.shift;
        io.KeyAlt = k.alt;
        io.KeySuper = k.super;
        if (k.key >= 0) io.KeysDown[k.key] = true;
        frame(fn);
        if (k.key >= 0) io.KeysDown[k.key] = false;
        io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
        frame(fn);
    }

    // Frames without input, long enough that the next click is not taken as
    // part of a double-click with the last one.
    void settle(const Draw& fn) {
        for (int i = 0; i < 20; ++i) frame(fn);
    }

    void type(const char* text, const Draw& fn) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame(fn);
    }

    // Clicks the centre of the item that WINDOW/LABEL names in the last frame.
    void clickItem(std::string_view path, const Draw& fn) {
        const twkui::testaid::ItemRecord* item = twkui::testaid::findItem(items(), path);
        ASSERT_NE(item, nullptr) << "no item " << path;
        click(item->rect[0] + item->rect[2] * 0.5f, item->rect[1] + item->rect[3] * 0.5f, fn);
    }

    const twkui::testaid::FrameRecord& items() const { return twkui::testaid::lastFrame(); }

    // The text of the field being edited (InputText, or a slider's or drag's
    // Ctrl+click text), empty when none is: the frame records show a field's
    // text only when it is not edited.
    static std::string editedText() {
        const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID());
        if (!state) return {};
        std::string text(static_cast<std::size_t>(state->CurLenW) * 4 + 1, '\0');
        const int n = ImTextStrToUtf8(text.data(), static_cast<int>(text.size()), state->TextW.Data,
                                      state->TextW.Data + state->CurLenW);
        text.resize(static_cast<std::size_t>(n));
        return text;
    }

    // The texts of the window `name` in the last frame.
    std::vector<std::string> texts(std::string_view name) const {
        for (const twkui::testaid::WindowRecord& w : items().windows)
            if (w.name == name) return w.texts;
        return {};
    }

private:
    ImGuiContext* context_ = nullptr;
};

} // namespace twk::test
