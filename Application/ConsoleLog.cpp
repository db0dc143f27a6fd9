/*
 * Keeps the console's lines in one process-wide list behind a mutex, which writers, readers and
 * the drawing code each lock for themselves. A line is stored first and then, with the mirror on,
 * written to stderr under the same lock, so mirrored entries keep the order of the list.
 */
#include "Application/ConsoleLog.h"

#include "Application/Widgets/Dock.h"

#include <imgui.h>

#include <cstdio>
#include <mutex>

namespace twk::app {

namespace {

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool mirror = false;
};

Log& log() {
    // Built on first use, which C++ makes safe across threads, so logging works even during static
    // initialisation.
    static Log l;
    return l;
}

} // namespace

namespace detail {

std::string consoleMirrorText(std::string_view entry) {
    std::string out;
    bool first = true;
    while (true) {
        const auto newline = entry.find('\n');
        out += first ? "console: " : "console+ ";
        out += entry.substr(0, newline);
        out += '\n';
        first = false;
        // A final newline ends the entry instead of adding an empty row: "a\nb\n" becomes
        // "console: a" and "console+ b". An empty entry still gives one "console: " row.
        if (newline == std::string_view::npos || newline + 1 == entry.size()) break;
        entry.remove_prefix(newline + 1);
    }
    return out;
}

} // namespace detail

void logLine(std::string_view line) {
    Log& l = log();
    const std::lock_guard<std::mutex> lock(l.mutex);
    l.lines.emplace_back(line);
    if (l.mirror) {
        const std::string text = detail::consoleMirrorText(line);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

std::vector<std::string> consoleLines() {
    Log& l = log();
    const std::lock_guard<std::mutex> lock(l.mutex);
    return l.lines;
}

void clearConsole() {
    Log& l = log();
    const std::lock_guard<std::mutex> lock(l.mutex);
    l.lines.clear();
}

void setConsoleMirror(bool on) {
    Log& l = log();
    const std::lock_guard<std::mutex> lock(l.mutex);
    l.mirror = on;
}

void drawConsoleContents() {
    // Has to stay ahead of the lock below: clearConsole takes the same mutex, which is not
    // recursive. For the same reason nothing inside the locked block may call logLine.
    if (ImGui::Button("Clear")) clearConsole();
    ImGui::Separator();
    ImGui::BeginChild("scroll", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    {
        Log& l = log();
        const std::lock_guard<std::mutex> lock(l.mutex);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(l.lines.size()));
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::string& line = l.lines[static_cast<std::size_t>(i)];
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
            }
    }
    // Follows new lines only while the view is already at the bottom, so a reader who has scrolled
    // up is not pulled away.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

void drawConsoleWindow(bool* open) {
    if (twkui::dock::begin("Console", open)) drawConsoleContents();
    twkui::dock::end();
}

} // namespace twk::app
