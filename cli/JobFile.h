#pragma once
// The batch job file: a JSON object naming an output root and a list of building,
// texture and graph jobs, read and checked whole before any job runs.

#include "core/TextureJob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk::cli {

// ---- Records ----------------------------------------------------------------

struct BatchJob {
    std::string type;               // "building", "texture" or "graph"
    std::string name;               // names the job's folder and its files
    std::string preset;             // empty: "modern-barn" for buildings, "concrete" for textures
    std::string engine = "generic"; // "generic" or "fs25"
    std::string file;               // graph jobs: the .twkgraph file, relative to the working folder
    float width = -1.0f;            // size overrides in metres; only values above 0 count
    float length = -1.0f;
    float height = -1.0f;
    std::int32_t resolution = 1024;
    std::int64_t seed = -1; // negative: the job's 1-based position is its seed
    bool overwrite = false;
};

struct JobFile {
    std::vector<BatchJob> jobs; // 1 to kMaxBatchJobs, in file order
    std::string outputRoot;     // non-empty, no ".." element
    ComputeMode device = ComputeMode::Auto;
    bool stopOnError = false;
};

inline constexpr std::size_t kMaxBatchJobs = 10000;

// ---- Reading ------------------------------------------------------------------

// Parses and checks the whole job file text. On success fills `out` and returns true
// (`error` untouched); otherwise returns false with the first problem in `error`
// ("invalid job file: <JSON error>", "job file must be a JSON object", "unsupported job
// file version", "bad device '<d>' (cpu|gpu|hybrid|auto)", "outputRoot is missing or
// unsafe", "no jobs", "too many jobs (max 10000)", "job <i>: name must be ...", "job <i>:
// duplicate name '<n>'", "job '<n>': unknown type '<t>'", "job '<n>': unknown engine
// '<e>'", "job '<n>': graph jobs need a 'file'") and `out` unchanged. Keys of another JSON
// type take their defaults; numbers saturate where the fields are narrower. Reads no
// file, prints nothing; safe on untrusted text, linear in its size.
bool parseJobFile(const std::string& text, JobFile& out, std::string& error);

// ---- Number rules -----------------------------------------------------------------

// A JSON number as a whole value of the field's width: truncated toward zero, then held
// at the type's limits, so that 1e300 cannot wrap around (NaN gives 0).
std::int32_t saturatedInt32(double value);
std::int64_t saturatedInt64(double value);

} // namespace twk::cli
