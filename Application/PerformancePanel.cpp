/*
 * Measures texture generation on the CPU and on each registered backend, and draws the results
 * beside the recent frame times. A button press starts runTextureBenchmark as a task, which builds
 * its rows through benchmarkRow without touching the window's data. Each draw first calls
 * takeBenchmark, which moves the rows of a finished task into AppState and logs them, and then
 * plots what is there. The worker and the window therefore meet only in the task object and its
 * cancel flag.
 */
#include "Application/PerformancePanel.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/Startup.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/SmallWidgets.h"
#include "Application/Widgets/TaskState.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/Widgets/Plot.h"
#include "core/compute/ComputeBackend.h"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace twk::app {

namespace ta = twkui::testaid;

// ---- The benchmark ----

namespace {

bool isSet(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

} // namespace

void benchmarkRow(const twk::TextureParams& params, std::vector<BenchRow>& rows, const std::string& label,
                  twk::ComputeMode mode, const TextureJob& job, const std::atomic<bool>* cancel) {
    twk::Image texture, normal;
    // One-time costs of a device (start, pipelines, first buffers) stay out of the time.
    if (mode != twk::ComputeMode::Cpu && !isSet(cancel)) (void)job(params, mode, texture, &normal, cancel);
    if (isSet(cancel)) return;
    const twk::TextureResult result = job(params, mode, texture, &normal, cancel);
    // Checked again after the timed run, because a job stopped part-way would otherwise leave a
    // time that covers only some of the work.
    if (isSet(cancel)) return;
    std::string text = label;
    // The row keeps the requested label and adds the mode that really ran, so a fallback is not
    // mistaken for a time of the requested mode.
    if (result.modeUsed != mode) text += std::string(" (ran ") + twk::computeModeName(result.modeUsed) + ")";
    rows.push_back(BenchRow{std::move(text), result.milliseconds});
}

std::vector<BenchRow> runTextureBenchmark(std::int32_t resolution, const TextureJob& job,
                                          const std::atomic<bool>* cancel) {
    twk::TextureParams params;
    params.preset = "concrete";
    params.resolution = resolution;
    params.seed = 1;
    const std::optional<twk::ComputeBackend> before = twk::currentBackendSnapshot();
    const std::string saved = before ? before->id : std::string();
    std::vector<BenchRow> rows;
    benchmarkRow(params, rows, "CPU", twk::ComputeMode::Cpu, job, cancel);
    std::vector<std::string> ids;
    // The ids are copied first, so the loop holds no backend pointers while it selects and
    // measures. Two backends give 1 + 2 * 2 = 5 rows from 1 + 2 * 4 = 9 job runs, since each GPU
    // or hybrid row also has a warm-up.
    for (const twk::ComputeBackend* b : twk::listBackends()) ids.push_back(b->id);
    for (const std::string& id : ids) {
        if (isSet(cancel)) break;
        twk::selectBackend(id);
        benchmarkRow(params, rows, "GPU " + id, twk::ComputeMode::Gpu, job, cancel);
        benchmarkRow(params, rows, "Hybrid " + id, twk::ComputeMode::Hybrid, job, cancel);
    }
    // Reached after a cancel too, because the loop breaks instead of returning.
    if (!saved.empty()) twk::selectBackend(saved);
    return rows;
}

std::string benchLogLine(const BenchRow& row) {
    char ms[400]; // the fixed form of any double with six decimals
    // The longest finite value needs a sign, 309 digits, a point and six decimals, 317 characters
    // in all, so the conversion always fits and its error code is not checked. to_chars writes no
    // terminator; ptr marks the end.
    const auto printed = std::to_chars(ms, ms + sizeof ms, row.ms, std::chars_format::fixed, 6);
    return "bench " + row.label + ": " + std::string(ms, printed.ptr) + " ms";
}

// ---- The task ----

BenchmarkState benchmarkState(const AppState& app) {
    if (!app.benchmarkTask.held()) return BenchmarkState::Empty;
    return app.benchmarkTask.ended() ? BenchmarkState::Finished : BenchmarkState::Running;
}

bool startBenchmark(AppState& app, TextureJob job) {
    // The task captures only the job and the cancel flag, not app, so its rows reach AppState
    // solely through takeBenchmark.
    return app.benchmarkTask.start(
        [job = std::move(job), cancel = app.benchmarkTask.flag()] {
            // The backends the start-up probes register are measured too.
            (void)waitForComputeProbes();
            return runTextureBenchmark(2048, job, cancel);
        },
        [](const std::string& error) {
            logLine("bench failed: " + error);
            return std::vector<BenchRow>();
        });
}

bool takeBenchmark(AppState& app) {
    if (benchmarkState(app) != BenchmarkState::Finished) return false;
    app.benchmarkRows = app.benchmarkTask.take();
    for (const BenchRow& row : app.benchmarkRows) logLine(benchLogLine(row));
    return true;
}

// ---- The window ----

namespace {

twk::JsonValue plotRectJson(const twkui::plot::PlotRecord& plot) {
    const twkui::plot::Box& f = plot.frame;
    return ta::rectJson(ta::framebufferRect(ImVec2(f.x0, f.y0), ImVec2(f.x1, f.y1)));
}

} // namespace

void drawPerformanceContents(AppState& app) {
    namespace plot = twkui::plot;
    takeBenchmark(app);
    // Read after takeBenchmark, so a finished run frees the button in the same frame. It is read
    // once, so a press below shows the spinner only from the next frame.
    const bool held = app.benchmarkTask.held();

    ImGui::BeginDisabled(held);
    if (ImGui::Button("Run texture benchmark (2048px)")) startBenchmark(app);
    ImGui::EndDisabled();
    if (held) {
        ImGui::SameLine();
        twkui::spinner("benchspin", 7.0f, 2.0f, 0);
        twkui::sameLineIfFits(ImGui::CalcTextSize("running...").x);
        ImGui::TextDisabled("running...");
    }

    twk::JsonValue barRect;
    if (!app.benchmarkRows.empty()) {
        std::vector<double> positions, values;
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < app.benchmarkRows.size(); ++i) {
            positions.push_back(static_cast<double>(i));
            values.push_back(app.benchmarkRows[i].ms);
            labels.push_back(app.benchmarkRows[i].label);
        }
        if (plot::beginPlot("Texture + normal map (ms, lower is better)", ImVec2(-1.0f, 160.0f))) {
            plot::setupAxes(nullptr, "ms");
            plot::setupXTicks(positions, labels);
            plot::plotBars("ms", values.data(), static_cast<int>(values.size()), 0.6);
            plot::endPlot();
            barRect = plotRectJson(plot::lastPlot());
        }
    }

    twk::JsonValue frameRect;
    if (plot::beginPlot("Frame time (ms)", ImVec2(-1.0f, 120.0f))) {
        // plotLine takes a pointer and a count, so the samples are copied into contiguous storage.
        const std::vector<float> times(app.frameTimesMs.begin(), app.frameTimesMs.end());
        plot::plotLine("frame", times.data(), static_cast<int>(times.size()));
        plot::endPlot();
        frameRect = plotRectJson(plot::lastPlot());
    }

    // The window is fully drawn by now; the rest only builds the record for the test aids.
    if (!ta::isRecording()) return;
    twk::JsonValue state = twk::JsonValue::object();
    // Asked anew instead of using held, so a run started by this frame's press is already
    // reported.
    state.set("running", app.benchmarkTask.held());
    twk::JsonValue rows = twk::JsonValue::array();
    for (const BenchRow& row : app.benchmarkRows) {
        twk::JsonValue r = twk::JsonValue::object();
        r.set("label", row.label);
        r.set("ms", row.ms);
        rows.push(std::move(r));
    }
    state.set("rows", std::move(rows));
    state.set("framePlotRect", std::move(frameRect));
    // The plot's history: how many samples it holds, the largest in milliseconds, and
    // how many were ever recorded.
    const auto largest = std::max_element(app.frameTimesMs.begin(), app.frameTimesMs.end());
    state.set("frameSamples", twk::JsonValue::object()
                                  .set("count", static_cast<double>(app.frameTimesMs.size()))
                                  .set("largest", largest == app.frameTimesMs.end() ? 0.0 : double{*largest})
                                  .set("recorded", static_cast<double>(app.frameTimesRecorded)));
    state.set("barPlotRect", std::move(barRect));
    ta::setState("performance", std::move(state));
}

void performancePanel(AppState& app) {
    // A reference to the shared flag, so closing the window here also updates the View menu and
    // stops the drawing from the next frame.
    bool& open = panelVisibility().panel(Panel::Performance);
    if (!open) return;
    if (twkui::dock::begin("Performance", &open)) drawPerformanceContents(app);
    twkui::dock::end();
}

} // namespace twk::app
