#pragma once
// The "Performance" window: the frame times of the last frames as a line plot
// and a texture benchmark (one 2048 px "concrete" texture with its normal map
// on the CPU, then on every registered GPU backend in GPU and in hybrid mode)
// that runs as a task beside the frames and ends as a bar chart and one
// console line per measurement.
//
// The benchmark task goes empty -> running (the button pressed) -> finished
// (not yet taken) -> empty, its rows taken by the next draw of the window;
// while the window is hidden a finished result waits in the task. The task
// selects each backend in turn (the GPU window shows it) and puts the
// selection back at the end.

#include "Application/AppState.h"
#include "core/TextureJob.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twk::app {

// ---- The benchmark ----

// The texture job a measurement runs: twk::generateTexture's contract.
using TextureJob = std::function<twk::TextureResult(const twk::TextureParams&, twk::ComputeMode, twk::Image&,
                                                    twk::Image*, const std::atomic<bool>* cancel)>;

// One measurement: for a mode other than cpu a warm-up run whose result is
// dropped, then the timed run with a normal map; appends {label + " (ran
// <mode>)" when the job ran in another mode, the job's milliseconds}, also for
// a failed job (which reports 0 ms). `cancel` goes to the job; once it is set
// no further run starts and no row is added.
void benchmarkRow(const twk::TextureParams& params, std::vector<BenchRow>& rows, const std::string& label,
                  twk::ComputeMode mode, const TextureJob& job, const std::atomic<bool>* cancel = nullptr);

// The rows of a whole run at `resolution` ("concrete", seed 1): "CPU", then
// "GPU <id>" and "Hybrid <id>" for every backend in registration order, each
// selected in turn. The backend selected before is selected again when there
// was one; otherwise the last one measured stays. `cancel` (may be null) set
// ends the run inside its job: the rows measured before it. Any thread: the
// body of the benchmark task.
std::vector<BenchRow> runTextureBenchmark(std::int32_t resolution, const TextureJob& job = twk::generateTexture,
                                          const std::atomic<bool>* cancel = nullptr);

// "bench " + label + ": " + ms as "%f" + " ms" ("bench CPU: 12.500000 ms").
std::string benchLogLine(const BenchRow& row);

// ---- The task ----

enum class BenchmarkState { Empty, Running, Finished };

BenchmarkState benchmarkState(const AppState& app);

// Starts the task on its own thread (it waits for the start-up probes first,
// so every backend is there): runTextureBenchmark(2048) with `job`. False,
// nothing started, while a task is held (running or not yet taken).
bool startBenchmark(AppState& app, TextureJob job = twk::generateTexture);

// A finished task: its rows replace benchmarkRows, each is logged
// (benchLogLine) in order, the handle is emptied; true. Otherwise false and
// nothing changes. Never waits.
bool takeBenchmark(AppState& app);

// The window's owner (AppState::benchmarkTasks) stops a running task at the
// shutdown: its job ends within a band of rows.

// ---- The window ----

// Draws the window "Performance" while its panel flag is set (the close
// button clears it). Once a frame on the UI thread.
void performancePanel(AppState& app);

// The window's contents, for a window the caller has begun: takes a finished
// benchmark, the button with the spinner and "running...", the bar plot when
// there are rows, the frame-time plot. With the test aids recording it hands
// them state.performance: running, rows [{label, ms}], framePlotRect and
// barPlotRect (framebuffer pixels; null when not drawn).
void drawPerformanceContents(AppState& app);

} // namespace twk::app
