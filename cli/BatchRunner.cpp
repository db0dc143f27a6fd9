/*
 * Runs the jobs of a job file one after the other and reports on them. cmdBatch reads and parses
 * the file, lets --device replace its compute mode, and hands it to runBatch, which calls
 * runBatchWith with the real job functions. Each job goes through runJob to its building, texture
 * or graph function, which writes below the job's folder and fills a JobResult. The collected
 * BatchReport then becomes one JSON document, used for the report file and for --json output.
 */
#include "cli/BatchRunner.h"

#include "cli/BatchRunnerInternal.h"
#include "core/Assembly.h"
#include "core/Building.h"
#include "core/MeshValidation.h"
#include "core/Png.h"
#include "core/TextUtil.h"
#include "export/Fs25Stage.h"
#include "export/OutputFiles.h"
#include "graph/GraphExecute.h"
#include "graph/GraphText.h"
#include "graph/NodeCatalogue.h"
#include "io/ObjWriter.h"
#include "platform/AtomicWrite.h"
#include "platform/Os.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace twk::cli {

namespace fs = std::filesystem;

namespace {

// Used by the early checks and again after a commit, so a file that appears in between gives the
// same message as one that was there from the start.
constexpr const char* kOutputExists = "output exists (set overwrite)";

// Returns false so that a job function can set its error and leave in one statement. Other fields
// stay as they are; a device already filled in is still reported.
bool fail(JobResult& result, std::string message) {
    result.error = std::move(message);
    return false;
}

// The job's kind, with anything escaping it turned into the job's failure.
bool runJob(const BatchJob& job, std::int64_t seed, const fs::path& folder, ComputeMode mode,
            const std::atomic<bool>* cancel, const detail::JobRunners& runners, JobResult& result) {
    try {
        if (job.type == "building") {
            return runners.building(job, seed, folder, mode, result);
        }
        if (job.type == "texture") {
            return runners.texture(job, seed, folder, mode, result);
        }
        // Whatever is neither "building" nor "texture" runs as a graph; no type is refused here.
        return runners.graph(job, folder, mode, cancel, result);
    } catch (const std::exception& e) {
        // A job function may have set output before it threw; a failed job must not name a file as
        // its result.
        result.output.clear();
        return fail(result, std::string("exception: ") + e.what());
    } catch (...) {
        result.output.clear();
        return fail(result, "exception: unknown");
    }
}

} // namespace

namespace detail {

BatchReport runBatchWith(const JobFile& file, const std::atomic<bool>* cancel, const BatchProgress& progress,
                         const JobRunners& runners) {
    BatchReport report;
    const int count = static_cast<int>(file.jobs.size());
    bool allOk = true;
    report.results.reserve(file.jobs.size());
    for (int i = 0; i < count; ++i) {
        // Read between jobs only. If the flag is set while the last job runs, the loop ends
        // without another look and cancelled stays false here; only a graph job receives the flag
        // itself.
        if (cancel && cancel->load()) {
            report.cancelled = true;
            break;
        }
        const BatchJob& job = file.jobs[static_cast<std::size_t>(i)];
        if (progress) {
            progress(i, count, job.name);
        }
        JobResult result;
        result.name = job.name;
        result.type = job.type;
        // Zero counts as a seed of the job's own. With a seed of -1, the third job (i = 2) gets 3,
        // so a rerun of the same file uses the same seeds.
        const std::int64_t seed = job.seed >= 0 ? job.seed : i + 1;
        const fs::path folder = fs::path(file.outputRoot) / job.name;

        const auto start = std::chrono::steady_clock::now();
        result.ok = runJob(job, seed, folder, file.device, cancel, runners, result);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Counted in nanoseconds and divided as a double to keep fractions: 1500000 ns becomes 1.5
        // ms.
        result.ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;

        allOk = allOk && result.ok;
        // Settled before result is moved into the report. The failing job is still recorded; only
        // those after it are left out.
        const bool stop = !result.ok && file.stopOnError;
        report.results.push_back(std::move(result));
        if (stop) {
            break;
        }
    }
    // Also called when stopOnError ended the loop early, so a progress display can close in that
    // case too.
    if (progress && !report.cancelled) {
        progress(count, count, "");
    }
    // An empty job list is ok: nothing failed, and zero results match zero jobs.
    report.ok = allOk && !report.cancelled && report.results.size() == file.jobs.size();
    return report;
}

} // namespace detail

BatchReport runBatch(const JobFile& file, const std::atomic<bool>* cancel, const BatchProgress& progress) {
    // A default JobRunners holds the three job functions defined below.
    return detail::runBatchWith(file, cancel, progress, detail::JobRunners{});
}

bool runBuildingJob(const BatchJob& job, std::int64_t seed, const fs::path& folder, ComputeMode, JobResult& result) {
    const std::string preset = job.preset.empty() ? "modern-barn" : job.preset;
    bool known = false;
    BuildingSpec spec = buildingSpecForPreset(preset, known);
    if (!known) {
        return fail(result, "unknown building preset '" + preset + "'");
    }
    // Each size is overridden on its own; zero or a negative value keeps the preset's. Width 12
    // with length 0 changes the width alone.
    if (job.width > 0.0f) {
        spec.width = job.width;
    }
    if (job.length > 0.0f) {
        spec.length = job.length;
    }
    if (job.height > 0.0f) {
        spec.height = job.height;
    }
    // Seeds that differ by a multiple of 2^32 give the same building: 4294967297 acts as 1.
    spec.seed = static_cast<std::uint32_t>(seed); // the low 32 bits

    const GeneratedAsset asset = buildAsset(spec);
    // The parts are checked as one merged mesh, before anything is written, so a refused building
    // leaves no files. Issues of any other level neither stop the job nor appear in its result.
    for (const ValidationIssue& issue : validateMesh(mergeAssetMeshes(asset))) {
        if (issue.level == 1) {
            return fail(result, "generated mesh invalid: " + issue.message);
        }
    }

    const fs::path model = folder / (job.name + ".obj");
    std::string error;
    // The stage writer is given the overwrite choice and does its own checking; the file group
    // below serves the other engines only.
    if (job.engine == "fs25") {
        if (!writeFs25Stage(asset, folder, job.name, job.overwrite, error)) {
            return fail(result, error);
        }
    } else {
        // Looks for the .obj alone, before any writing starts; a .mtl already in place is left to
        // the group's own check.
        if (!job.overwrite && entryExistsAt(model)) {
            return fail(result, kOutputExists);
        }
        // The check above is long before the files go in place: without overwrite the
        // .obj and .mtl go only where another run has not put its own in the meantime.
        platform::ReplacingFileGroup group;
        if (!job.overwrite) {
            group.keepExisting();
        }
        // writeObj only adds to the group; the files take their places at commit, which is skipped
        // when writing failed.
        if (writeObj(asset, folder, job.name, group, error)) {
            group.commit();
        }
        // Asked before the general failure below, so that an existing file gets its fixed message
        // even if writeObj also filled error.
        if (group.failure() == platform::AtomicWriteStatus::exists) {
            return fail(result, kOutputExists);
        }
        // The writer's own text goes first; the group's message is the one left when the commit
        // failed after a successful writeObj.
        if (!error.empty() || group.failure() != platform::AtomicWriteStatus::ok) {
            return fail(result, error.empty() ? group.message() : error);
        }
    }
    result.output = model.string();
    return true;
}

bool runTextureJob(const BatchJob& job, std::int64_t seed, const fs::path& folder, ComputeMode mode,
                   JobResult& result) {
    TextureParams params;
    params.preset = job.preset.empty() ? "concrete" : job.preset;
    params.resolution = job.resolution;
    params.seed = static_cast<std::uint32_t>(seed); // the low 32 bits
    Image albedo;
    Image normal;
    const TextureResult generated = generateTexture(params, mode, albedo, &normal);
    if (!generated.ok) {
        return fail(result, generated.error);
    }
    // The mode that really ran, which can differ from the one asked for. Set before the files are
    // written, so a job that fails at writing still reports its device.
    result.device = computeModeName(generated.modeUsed);

    const fs::path albedoFile = folder / (job.name + "_albedo.png");
    const fs::path normalFile = folder / (job.name + "_normal.png");
    // One existing file of the two is enough to refuse, since replacing half would leave an albedo
    // and a normal map that do not belong together.
    if (!job.overwrite && (entryExistsAt(albedoFile) || entryExistsAt(normalFile))) {
        return fail(result, kOutputExists);
    }
    // The pair is one output: both files go in place together or neither does, and
    // without overwrite neither replaces a file another run put there meanwhile.
    platform::ReplacingFileGroup group;
    if (!job.overwrite) {
        group.keepExisting();
    }
    std::string ignored; // a folder that cannot be made shows as the failed write
    group.createFolders(folder, ignored);
    bool added = true;
    // Pairs of pointers, so that neither image is copied on its way through the list.
    for (const auto& [image, file] : {std::pair{&albedo, &albedoFile}, std::pair{&normal, &normalFile}}) {
        const std::vector<std::uint8_t> png = encodePng(*image);
        const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
        // An empty result from encodePng counts as a failure. Leaving the loop here means commit
        // is never reached, so the first image is not put in place alone.
        if (png.empty() || !group.addFile(*file, bytes)) {
            added = false;
            break;
        }
    }
    const platform::AtomicWriteStatus status = added ? group.commit() : group.failure();
    if (status == platform::AtomicWriteStatus::exists) {
        return fail(result, kOutputExists);
    }
    // added is tested as well as status because a failed encoding happens outside the group, which
    // then need not have a failure of its own to report.
    if (!added || status != platform::AtomicWriteStatus::ok) {
        return fail(result, "cannot write textures");
    }
    result.output = albedoFile.string();
    return true;
}

bool runGraphJob(const BatchJob& job, const fs::path& folder, ComputeMode mode, const std::atomic<bool>* cancel,
                 JobResult& result) {
    graph::Graph g;
    std::string error;
    if (!graph::readGraphFile(fs::path(job.file), g, error)) {
        return fail(result, error);
    }
    // Only nodes that write or run something, and only where the file chose a folder:
    // the rest keep their own defaults.
    for (graph::Node& node : g.nodes) {
        // A node of unknown type is passed over here and left for executeGraph to deal with.
        const graph::NodeType* type = graph::findNodeType(node.type);
        if (!type || !type->sideEffects) {
            continue;
        }
        // Looked up with find, because operator[] would create the parameter and so give a folder
        // to a node that stored none.
        auto stored = node.params.find("folder");
        if (stored == node.params.end()) {
            continue;
        }
        stored->second.text = folder.string();
        // Creates the parameter where the file has none. A job without overwrite leaves the node's
        // stored value alone, so a graph that sets it itself still overwrites.
        if (job.overwrite) {
            node.params["overwrite"].number = 1.0;
        }
    }

    graph::RunOptions run;
    run.computeMode = mode;
    run.cancel = cancel;
    run.releaseConsumed = true; // only statuses and messages are read here
    run.statusesOnly = true;
    const graph::ExecResult outcome = graph::executeGraph(g, run);
    // Cancellation is told ahead of any node failure, so a stopped run is not blamed on one of its
    // nodes.
    if (outcome.cancelled) {
        return fail(result, "cancelled");
    }
    if (outcome.ok) {
        result.output = folder.string();
        return true;
    }
    for (const auto& [id, node] : outcome.results) { // ascending ids
        if (node.status == graph::NodeStatus::Failed) {
            return fail(result, "node " + std::to_string(id) + ": " + node.message);
        }
    }
    // Reached when the run failed without any node marked Failed; the run's own error is then the
    // only explanation there is.
    return fail(result, outcome.error.empty() ? "graph failed" : outcome.error);
}

// Holds only jobs that were started, so after a stop or a cancel "jobs" is shorter than the job
// file's list.
JsonValue batchReportToJson(const BatchReport& report) {
    JsonValue jobs = JsonValue::array();
    for (const JobResult& r : report.results) {
        JsonValue job = JsonValue::object();
        job.set("name", r.name).set("type", r.type).set("ok", r.ok).set("ms", r.ms);
        if (!r.output.empty()) {
            job.set("output", r.output);
        }
        if (!r.device.empty()) {
            job.set("device", r.device);
        }
        if (!r.error.empty()) {
            job.set("error", r.error);
        }
        jobs.push(std::move(job));
    }
    JsonValue doc = JsonValue::object();
    doc.set("ok", report.ok).set("cancelled", report.cancelled).set("jobs", std::move(jobs));
    return doc;
}

int cmdBatch(const Args& args) {
    if (args.positional.empty()) {
        return args.fail(2, "usage: batch <jobs.json>");
    }
    const std::string path = args.positional.front();
    std::string text;
    if (!platform::readWholeFile(fs::path(path), text)) {
        // With --json the path goes in exact, as fail escapes it for JSON itself.
        return args.fail(1, "cannot open " + (args.has("json") ? path : terminalSafe(path)));
    }
    JobFile file;
    std::string error;
    if (!parseJobFile(text, file, error)) {
        return args.fail(2, error);
    }
    // Assigning a new string can give the buffer back during the run, where clear() would normally
    // keep its capacity.
    text = std::string(); // the jobs hold what is needed from here on
    // Replaces the mode for the whole file. A trailing "--device" without a value reads as "1" and
    // is refused like any other unknown mode.
    if (args.has("device") && !parseComputeMode(args.getString("device", ""), file.device)) {
        return args.fail(2, "bad --device");
    }

    // Capturing args by reference is fine because runBatch calls back only before it returns. With
    // a null flag, the run has no cancelling from here.
    const BatchReport report = runBatch(file, nullptr, [&args](int index, int count, const std::string& name) {
        printBatchProgress(args, index, count, name);
    });
    const JsonValue doc = batchReportToJson(report);

    bool reportWritten = true;
    if (args.has("report")) {
        // Like standard output, a report may go to a device or a pipe (/dev/null, a FIFO):
        // only a file is replaced.
        const std::string target = args.getString("report", "");
        std::string reason;
        if (platform::writeReportStatus(fs::path(target), doc.dump(2), &reason) != platform::AtomicWriteStatus::ok) {
            // Said even with --json: a report the caller asked for and cannot find is a failure.
            std::cerr << "error: cannot write report " << terminalSafe(target) << ": " << reason << '\n' << std::flush;
            // Noted rather than returned, so the results are still printed below and only the exit
            // code changes, to 1 even if every job passed.
            reportWritten = false;
        }
    }

    if (args.has("json")) {
        std::cout << doc.dump() << '\n';
    } else {
        for (const JobResult& r : report.results) {
            // Names and errors carry text of the job and graph files: no byte of it may steer the terminal.
            if (r.ok) {
                std::cout << "ok    " << terminalSafe(r.name) << '\n';
            } else {
                std::cout << "FAIL  " << terminalSafe(r.name) << ": " << terminalSafe(r.error) << '\n';
            }
        }
        std::cout << (report.ok ? "batch complete" : "batch finished with errors") << '\n';
    }
    std::cout << std::flush;
    return report.ok && reportWritten ? 0 : 1;
}

} // namespace twk::cli
