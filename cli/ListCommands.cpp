/*
 * Prints what the program has to offer and times its texture generator. The list commands each
 * gather plain text lines and share one printing call, so a new list needs just an entry function
 * and a branch in cmdList. The benchmark builds a table of runs first, then executes them in
 * order, and prints from the finished table. It works by switching the selected backend, state
 * shared with the rest of the program, so it notes the selection before the runs and puts it back
 * afterwards.
 */
#include "cli/ListCommands.h"

#include "core/Building.h"
#include "core/Texture.h"
#include "core/TextureJob.h"
#include "core/ToolDiscovery.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/GpuAdapters.h"
#include "core/compute/VramBudget.h"
#include "export/EngineProfiles.h"
#include "graph/ScriptTrust.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

namespace twk::cli {

namespace {

std::vector<std::string> generatorEntries() {
    std::vector<std::string> items;
    // The prefix says which kind a name belongs to, so a building and a texture preset with the
    // same name stay distinct.
    for (const std::string& name : buildingPresetNames()) {
        items.push_back("building:" + name);
    }
    for (const std::string& name : texturePresetNames()) {
        items.push_back("texture:" + name);
    }
    return items;
}

std::vector<std::string> engineEntries() {
    std::vector<std::string> items;
    for (const EngineProfile& profile : engineProfiles()) {
        std::string formats;
        for (const std::string& format : profile.formats) {
            // The comma goes before each format but the first: "glb" and "obj" give "glb,obj".
            formats += (formats.empty() ? "" : ",") + format;
        }
        items.push_back(profile.id + " - " + profile.name + " [" + formats + "] default " + profile.defaultFormat +
                        " | " + profile.upAxis + "-up, " + profile.handedness + "-handed, " + profile.unit);
    }
    return items;
}

std::vector<std::string> deviceEntries() {
    std::vector<std::string> items;
    // Taken once as a copy, so all lines are compared with the same selection.
    const std::optional<ComputeBackend> active = currentBackendSnapshot();
    for (const ComputeDevice& device : listComputeDevices()) {
        std::string line = device.name + " [" + device.id + "]";
        // The CPU is not a backend, so it is never the active one.
        if (active && device.id != "cpu" && active->id == device.id) {
            line += " (active)";
        }
        items.push_back(std::move(line));
    }
    for (const GpuAdapterInfo& adapter : listGpuAdapters()) {
        // Shifting by 20 divides bytes by 1048576 and rounds down: 8589934592 bytes print as 8192
        // MB.
        std::string line = "adapter " + std::to_string(adapter.index) + ": " + adapter.name + " | " + adapter.vendor +
                           " | driver " + adapter.driverVersion + " | VRAM " +
                           std::to_string(adapter.dedicatedVideoMemory >> 20) + " MB | shared " +
                           std::to_string(adapter.sharedSystemMemory >> 20) + " MB | DX12 compute " +
                           (adapter.dx12Compute ? "yes" : "no");
        if (adapter.software) {
            line += " | software";
        }
        if (adapter.integrated) {
            line += " | integrated";
        }
        items.push_back(std::move(line));
    }
    return items;
}

// The Python generators shipped beside the program, in the folder's own listing order,
// each with whether it may run, then the two outside tools.
std::vector<std::string> pluginEntries() {
    std::vector<std::string> items;
    const std::string scripts = findBundledScriptsDir();
    if (!scripts.empty()) {
        std::error_code ec; // a missing folder lists no scripts; a failing step ends the list
        // increment(ec) is used because ++ on the iterator would throw on a file-system error. The
        // two tool lines after the loop are added however it ends. Subfolders are not entered.
        for (std::filesystem::directory_iterator it(std::filesystem::path(scripts) / "generators", ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::filesystem::path& script = it->path();
            // The comparison is case-sensitive, so "x.PY" is not listed.
            if (script.extension() != ".py") {
                continue;
            }
            items.push_back("python:" + script.filename().string() +
                            (isScriptTrusted(script.string()) ? " [trusted]" : " [needs trust]"));
        }
    }
    const std::string python = findPython();
    const std::string blender = findBlender();
    // These entries have a space after the colon, which sets the interpreter's "python: " line
    // apart from the "python:name.py" lines of the generators.
    items.push_back("python: " + (python.empty() ? std::string("not found") : python));
    items.push_back("blender: " + (blender.empty() ? std::string("not found") : blender));
    return items;
}

// One timed run of the benchmark.
struct BenchRow {
    // More than a caption: for a backend run the text after the colon is the id that cmdBenchmark
    // selects.
    std::string label;
    ComputeMode mode = ComputeMode::Cpu;
    bool ok = false;
    std::string error;
    // The mode that really ran, which may differ from the one asked for above.
    ComputeMode used = ComputeMode::Cpu;
    std::string note;
    double ms = 0.0;
};

BenchRow benchRow(std::string label, ComputeMode mode) {
    BenchRow row;
    row.label = std::move(label);
    row.mode = mode;
    return row;
}

} // namespace

std::vector<ComputeDevice> listComputeDevices() {
    std::vector<ComputeDevice> devices;
    // The CPU comes first, with 0 as its memory size. hardware_concurrency may return 0 when the
    // count is unknown, and the name then says 0 threads.
    devices.push_back({"CPU (" + std::to_string(std::thread::hardware_concurrency()) + " threads)", "host", "cpu", 0});
    for (const ComputeBackend* backend : listBackends()) {
        devices.push_back({backend->name, backend->vendor, backend->id, backend->memoryBytes});
    }
    return devices;
}

int cmdList(const std::string& word, const Args& args) {
    std::vector<std::string> items;
    if (word == "list-generators") {
        items = generatorEntries();
    } else if (word == "list-engines") {
        items = engineEntries();
    } else if (word == "list-devices") {
        items = deviceEntries();
    } else {
        items = pluginEntries(); // only list-plugins reaches here
    }
    printStringList(args, items);
    return 0;
}

int cmdBenchmark(const Args& args) {
    TextureParams params;
    params.preset = "concrete";
    params.resolution = args.getInt("resolution", 2048);
    params.seed = 1;

    std::vector<BenchRow> rows;
    rows.push_back(benchRow("cpu", ComputeMode::Cpu));
    // The ids are copied as strings, so the table holds no pointers into the backend list while
    // the loop below changes the selection.
    std::vector<std::string> ids;
    for (const ComputeBackend* backend : listBackends()) {
        ids.push_back(backend->id);
    }
    for (const std::string& id : ids) {
        rows.push_back(benchRow("gpu:" + id, ComputeMode::Gpu));
        rows.push_back(benchRow("hybrid:" + id, ComputeMode::Hybrid));
    }
    // Without a backend the two modes are still tried, under labels with no colon, so nothing is
    // selected and the table shows what the generator did with the request.
    if (ids.empty()) {
        rows.push_back(benchRow("gpu", ComputeMode::Gpu));
        rows.push_back(benchRow("hybrid", ComputeMode::Hybrid));
    }

    const std::optional<ComputeBackend> selected = currentBackendSnapshot();
    for (BenchRow& row : rows) {
        // Splitting at the first colon keeps an id that has colons itself whole: "hybrid:a:b"
        // selects "a:b". The "cpu" row has none and leaves the selection alone.
        const std::size_t colon = row.label.find(':');
        if (colon != std::string::npos) {
            selectBackend(row.label.substr(colon + 1));
        }
        Image albedo;
        Image normal;
        // An untimed first run takes one-time costs such as set-up out of the figure; its result
        // is dropped and the second run is the one reported. The CPU row runs once.
        if (row.mode != ComputeMode::Cpu) {
            generateTexture(params, row.mode, albedo, &normal);
        }
        // Passing the normal image makes the run cover both maps, as the printed heading says.
        const TextureResult result = generateTexture(params, row.mode, albedo, &normal);
        row.ok = result.ok;
        row.error = result.error;
        row.used = result.modeUsed;
        row.ms = result.milliseconds;
        // A refused run shows why in place of a note; it ran nowhere, so it
        // keeps 0 ms and the CPU as its mode.
        row.note = result.ok ? result.note : result.error;
        if (!result.ok) {
            row.used = ComputeMode::Cpu;
            row.ms = 0.0;
        }
    }
    // Puts back the backend noted before the loop, since the last row would otherwise stay
    // selected for whatever runs next in the process.
    if (selected) {
        selectBackend(selected->id);
    }

    // Read after all the runs, so it is one figure for the whole table and not one per row.
    const std::uint64_t peak = vramBudgetSnapshot().peakBytes;
    if (args.has("json")) {
        // The object is written by hand, with the label escaped because it contains a backend id.
        // Notes and refusal texts appear in the text output alone; here a refused run shows as 0
        // ms on the CPU. Neither form changes the exit code for such a row.
        std::cout << "{\"ok\":true,\"resolution\":" << params.resolution << ",\"results\":[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::cout << (i ? "," : "") << "{\"requested\":\"" << jsonEscape(rows[i].label) << "\",\"used\":\""
                      << computeModeName(rows[i].used) << "\",\"ms\":" << formatG(rows[i].ms) << '}';
        }
        std::cout << "],\"gpuPeakBytes\":" << peak << "}\n" << std::flush;
        return 0;
    }
    std::cout << "Texture + normal map @" << params.resolution << "px (warm run)\n";
    for (const BenchRow& row : rows) {
        std::cout << "  " << row.label << ": " << formatG(row.ms) << " ms (ran on " << computeModeName(row.used) << ')';
        if (!row.note.empty()) {
            std::cout << "  [" << row.note << ']';
        }
        std::cout << '\n';
    }
    std::cout << "  peak GPU memory reserved: " << (peak >> 20) << " MB\n" << std::flush;
    return 0;
}

} // namespace twk::cli
