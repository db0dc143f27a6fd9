#pragma once
// batch: the jobs of a job file run one after the other, each into its own folder under
// the file's output root, with a report per job as text, JSON and an optional file.

#include "cli/Args.h"
#include "cli/JobFile.h"
#include "core/Json.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace twk::cli {

// ---- Records ----------------------------------------------------------------

struct JobResult {
    std::string name;
    std::string type;
    std::string output; // on success: the main file written, or the graph job's folder
    std::string error;  // on failure
    std::string device; // texture jobs that generated: the mode that ran ("cpu", "gpu", "hybrid")
    bool ok = false;
    double ms = 0.0; // wall time of the job, monotonic clock
};

struct BatchReport {
    std::vector<JobResult> results; // one per job started, in job order
    bool ok = false;                // every job ran and none failed, not cancelled
    bool cancelled = false;         // the cancel flag was seen before a job started
};

// Called with the job's index, the number of jobs and its name before each job, and once
// more with (count, count, "") after the last one unless the run was cancelled.
using BatchProgress = std::function<void(int index, int count, const std::string& name)>;

// ---- Running ------------------------------------------------------------------

// Runs every job of `file` in order on the calling thread: its seed is the job's own when
// not negative, else its 1-based position; its folder is outputRoot/name. A failed job
// ends only itself unless stopOnError is set. The cancel flag (may be null) is read before
// each job; progress may be empty. Never throws: an exception escaping a job fails it with
// "exception: <what>" ("exception: unknown" for one outside std::exception). Keeps nothing
// between jobs; linear in the number of jobs.
BatchReport runBatch(const JobFile& file, const std::atomic<bool>* cancel, const BatchProgress& progress);

// A building (or equipment) job: the preset ("modern-barn" when empty) with the job's size
// overrides and the low 32 bits of `seed`, checked, then written as folder/<name>.obj and
// .mtl, or for engine "fs25" as the FS25 stage files. Fills output or error; the mode is
// not used. Refuses an existing <name>.obj without the job's overwrite.
bool runBuildingJob(const BatchJob& job, std::int64_t seed, const std::filesystem::path& folder, ComputeMode mode,
                    JobResult& result);

// A texture job: the preset ("concrete" when empty) at the job's resolution and the low 32
// bits of `seed`, rendered in `mode` with its normal map, then written as folder/<name>_albedo.png
// and _normal.png. Fills device once generated, and output (the albedo file) or error.
bool runTextureJob(const BatchJob& job, std::int64_t seed, const std::filesystem::path& folder, ComputeMode mode,
                   JobResult& result);

// A graph job: reads job.file (relative to the working folder), points every side-effect
// node that stores a "folder" at `folder` (and sets its "overwrite" when the job
// overwrites), and runs it in `mode` without a cache. Fails with the reader's message,
// "cancelled", "node <id>: <message>" of the lowest failed node id, the run's error or
// "graph failed"; on success output is the folder.
bool runGraphJob(const BatchJob& job, const std::filesystem::path& folder, ComputeMode mode,
                 const std::atomic<bool>* cancel, JobResult& result);

// ---- Report -------------------------------------------------------------------

// {"ok", "cancelled", "jobs": [{"name", "type", "ok", "ms", then "output", "device" and
// "error" when not empty}]}.
JsonValue batchReportToJson(const BatchReport& report);

// ---- Command ------------------------------------------------------------------

// batch <jobs.json> [--device D] [--report out.json] [--json]: checks the whole file, runs
// it with "[i/n] name" progress on standard error (not with --json), writes the report file
// (indent 2, no final line break) before printing, then prints "ok    name" / "FAIL  name:
// error" lines and "batch complete" or "batch finished with errors", or the compact JSON.
// Returns 0 when every job passed, 1 when one failed, the file cannot be read or the report
// cannot be written (said on standard error, the results still printed), 2 for usage and
// job-file faults.
int cmdBatch(const Args& args);

} // namespace twk::cli
