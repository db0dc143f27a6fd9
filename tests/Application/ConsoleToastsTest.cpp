/*
 * Exercises the console log and the toasts, first the log as plain data and then both as drawn
 * windows. logLine and pushToast add entries, and the draw functions show them on the headless
 * fixture, which also presses the buttons. Both stores live outside the test classes, so the tests
 * that fill them start from a cleared one, and the scroll, size and expiry checks run several
 * frames before they read a result.
 */
#include "Application/ConsoleLog.h"
#include "Application/Toasts.h"

#include "tests/support/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace twk::app {
namespace {

TEST(ConsoleLog, LinesFromManyThreadsArriveWhole) {
    clearConsole();
    constexpr int kThreads = 8, kLines = 10000;
    std::atomic<bool> done{false};
    std::size_t copies = 0;
    std::thread reader([&] {
        while (!done.load()) {
            for (const std::string& line : consoleLines()) ASSERT_EQ(line.size(), 15u) << line; // never half-written
            ++copies;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                char line[32];
                // Seven characters of "thread ", one digit, a space and six digits make the 15 the
                // reader checks. The order check relies on it too: the thread digit sits at index
                // 7 and the number starts at 9, so the thread count must stay at ten or fewer.
                std::snprintf(line, sizeof line, "thread %d %06d", t, i);
                logLine(line);
            }
        });
    for (std::thread& w : writers) w.join();
    // Set after the writers are joined, so the reader may go on copying while they write; copies
    // is read only once its thread has ended.
    done = true;
    reader.join();
    const std::vector<std::string> lines = consoleLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        const int t = line[7] - '0';
        // next[t] counts up from 0 for each thread, so a lost, doubled or swapped line shows as a
        // wrong number.
        EXPECT_EQ(std::stoi(line.substr(9)), next[t]++) << "each thread's lines keep their order";
    }
    EXPECT_GT(copies, 0u);
}

TEST(ConsoleLog, StderrMirrorMarksFurtherLines) {
    EXPECT_EQ(detail::consoleMirrorText("Vulkan compute ready"), "console: Vulkan compute ready\n");
    EXPECT_EQ(detail::consoleMirrorText("Export failed:\n  no mesh\nsee above"),
              "console: Export failed:\nconsole+   no mesh\nconsole+ see above\n");
    // A line break at the end starts no further line, but an empty line in the middle keeps its
    // own marker.
    EXPECT_EQ(detail::consoleMirrorText("two\n"), "console: two\n");
    EXPECT_EQ(detail::consoleMirrorText("a\n\nb"), "console: a\nconsole+ \nconsole+ b\n");
}

class ConsoleWindow : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        clearConsole();
    }
    void draw() { frame(ui()); }
    Draw ui() {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("Console", nullptr, ImGuiWindowFlags_NoSavedSettings);
            drawConsoleContents();
            // The first child window is taken as the scrolling list. It is looked up before End,
            // while Console is still the current window.
            const ImVector<ImGuiWindow*>& children = ImGui::GetCurrentWindow()->DC.ChildWindows;
            if (ImGuiWindow* scroll = children.Size > 0 ? children[0] : nullptr) {
                scrollY = scroll->Scroll.y;
                scrollMax = scroll->ScrollMax.y;
                child = scroll;
            }
            ImGui::End();
        };
    }
    float scrollY = 0.0f, scrollMax = 0.0f;
    ImGuiWindow* child = nullptr;
};

TEST_F(ConsoleWindow, ConsoleLogFollowsNewLinesOnlyWhileAtTheEnd) {
    for (int i = 0; i < 100; ++i) logLine("line " + std::to_string(i));
    // Dear ImGui works out the scroll range from the content of an earlier frame, so the position
    // needs a few frames to settle.
    for (int i = 0; i < 3; ++i) draw();
    ASSERT_NE(child, nullptr);
    ASSERT_GT(scrollMax, 0.0f);
    EXPECT_FLOAT_EQ(scrollY, scrollMax) << "at the end from the start";
    logLine("one more");
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_FLOAT_EQ(scrollY, scrollMax) << "follows a new line";

    // The new position is applied when the child next begins, so one frame is drawn before more
    // lines arrive; otherwise they would be added while the list still stood at the end.
    ImGui::SetScrollY(child, 40.0f);
    draw();
    for (int i = 0; i < 20; ++i) logLine("later " + std::to_string(i));
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_FLOAT_EQ(scrollY, 40.0f) << "scrolled up: stays put";

    ImGui::SetScrollY(child, scrollMax);
    draw();
    logLine("last");
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_FLOAT_EQ(scrollY, scrollMax) << "back at the end: follows again";

    clickItem("Console/Clear", ui());
    EXPECT_TRUE(consoleLines().empty());
}

class Toasts : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        detail::resetToasts();
    }
    void draw() { frame(drawToasts); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) draw();
    }
    const twkui::testaid::WindowRecord* toastWindow(int id) {
        for (const auto& w : items().windows)
            if (w.name == "##toast" + std::to_string(id)) return &w;
        return nullptr;
    }
    const ImVec4 kGreen{0.2f, 0.8f, 0.5f, 1.0f};
};

TEST_F(Toasts, ToastNewestFourKeptWithRisingIds) {
    draw();
    for (int i = 1; i <= 5; ++i) pushToast("T" + std::to_string(i), "message", kGreen);
    std::vector<int> ids;
    for (const Toast& t : toasts()) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5}));
    frames(3); // auto-sized windows take their size over the first frames
    // Oldest at the bottom: each newer one sits above the one before.
    const auto* oldest = toastWindow(2);
    const auto* newest = toastWindow(5);
    ASSERT_TRUE(oldest && newest);
    EXPECT_LT(newest->rect[1], oldest->rect[1]);
    EXPECT_NEAR(oldest->rect[0] + oldest->rect[2], 1680.0f - 16.0f, 1.0f);
    EXPECT_NEAR(oldest->rect[1] + oldest->rect[3], 960.0f - 16.0f, 1.0f);
}

TEST_F(Toasts, ToastExpiryStickyAndHover) {
    draw();
    pushToast("short", "goes", kGreen, {}, {}, 1.0);
    pushToast("sticky", "stays", kGreen, {}, {}, 1.0, true);
    frames(70); // 70 / 60 s > 1 s
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].title, "sticky");

    pushToast("hovered", "does not age", kGreen, {}, {}, 1.0);
    frames(3);
    const auto* w = toastWindow(toasts().back().id);
    ASSERT_NE(w, nullptr);
    ImGui::GetIO().MousePos = ImVec2(w->rect[0] + 4.0f, w->rect[1] + 4.0f);
    frames(120);
    EXPECT_EQ(toasts().size(), 2u) << "a hovered toast does not expire";
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    // Three frames ran before the pointer came and 30 run now, about 33 / 60 = 0.55 s of its 1 s.
    // The next 40 bring it to 73 / 60 s, over the limit. The 120 hovered frames in between, 2 s,
    // do not count.
    frames(30);
    EXPECT_EQ(toasts().size(), 2u) << "its remaining time runs once the pointer leaves";
    frames(40);
    EXPECT_EQ(toasts().size(), 1u);
}

TEST_F(Toasts, ToastButtons) {
    draw();
    int runs = 0;
    // The action pushes a toast from within drawToasts, so the list has to bear growing while a
    // press is handled, and the new toast must outlive the dismissal of the one whose button was
    // pressed.
    pushToast("with action", "m", kGreen, "Open", [&runs, this] {
        ++runs;
        pushToast("from the action", "m", kGreen);
    });
    pushToast("label only", "m", kGreen, "Retry");
    frames(3);
    clickItem("##toast2/Retry", drawToasts);
    ASSERT_EQ(toasts().size(), 1u) << "a label without an action only dismisses";
    clickItem("##toast1/Open", drawToasts);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].title, "from the action");
    frames(3);
    clickItem("##toast3/Dismiss", drawToasts);
    EXPECT_TRUE(toasts().empty());
}

} // namespace
} // namespace twk::app
