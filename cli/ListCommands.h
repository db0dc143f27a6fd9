#pragma once
// What this installation can do: generators, engine profiles, compute devices, Python
// generators and outside tools; and the texture benchmark.

#include "cli/Args.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk::cli {

// A device texture work can run on: the CPU or a registered compute backend
// (the backend's record without its hooks).
struct ComputeDevice {
    std::string name;
    std::string vendor;
    std::string id; // "cpu", "dx12" or "cuda"
    std::uint64_t memoryBytes = 0;
};

// ---- Listings ----

// The CPU ("CPU (<n> threads)", "host", "cpu", no memory size) followed by every
// registered backend in registration order.
std::vector<ComputeDevice> listComputeDevices();

// Prints the list named by the command word (list-generators, list-engines,
// list-devices, list-plugins) through printStringList (one line per entry, or one
// JSON array with --json). Returns 0.
int cmdList(const std::string& word, const Args& args);

// ---- Benchmark ----

// Times one concrete texture with its normal map (--resolution, default 2048,
// seed 1) on the CPU, then on and beside every registered backend (or the
// plain "gpu" and "hybrid" rows without one), each GPU row after an untimed
// warm-up; restores the backend selection and prints the rows and the peak of
// the VRAM budget. Refused runs show the generator's error as their note. Returns 0.
int cmdBenchmark(const Args& args);

} // namespace twk::cli
