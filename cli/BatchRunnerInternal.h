#pragma once
// Test seam of the batch runner: runBatch with the three job kinds supplied by the caller,
// so tests can make a job throw or set the cancel flag.

#include "cli/BatchRunner.h"

namespace twk::cli::detail {

struct JobRunners {
    bool (*building)(const BatchJob&, std::int64_t, const std::filesystem::path&, ComputeMode,
                     JobResult&) = runBuildingJob;
    bool (*texture)(const BatchJob&, std::int64_t, const std::filesystem::path&, ComputeMode,
                    JobResult&) = runTextureJob;
    bool (*graph)(const BatchJob&, const std::filesystem::path&, ComputeMode, const std::atomic<bool>*,
                  JobResult&) = runGraphJob;
};

// runBatch with these job functions.
BatchReport runBatchWith(const JobFile& file, const std::atomic<bool>* cancel, const BatchProgress& progress,
                         const JobRunners& runners);

} // namespace twk::cli::detail
