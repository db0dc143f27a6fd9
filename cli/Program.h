#pragma once
// Start-up and dispatch of Tarnwick.CLI: the one place that reads the command line.

namespace twk::cli {

// Runs the program for argv[0..argc-1] (argv[1] is the command word): prepares
// the GPU backends to start at their first use, applies --adapter, --vram-budget and --gpu-backend, answers
// help and version, and hands every other command to its handler. Returns the
// exit code: 0 ok, 1 failure, 2 usage error (3 and 4 only from update).
int runProgram(int argc, const char* const* argv);

// runProgram with standard output written through a buffer that is flushed before
// it returns: when writing or flushing standard output fails, standard error gets
// "error: cannot write to standard output: <reason>" and the exit code is 1.
int runProgramChecked(int argc, const char* const* argv);

// The CUDA probe's record: whether it found a device, and then the name of the selected
// backend, goes into the optional-component table (its NVIDIA row). The probe runs once a run,
// when the GPU backends first start or the `components` command reads the table.
void recordCudaProbe(bool found);

} // namespace twk::cli
