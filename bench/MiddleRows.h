#pragma once
// The rows of the JSON reader and writer, of graph runs and of assembling large scenes
// (made in memory): their inputs, the checks
// that ours and the reference agree, and their benchmarks. The batch, pack-asset and
// upload rows are whole processes, timed by report.py; their inputs are written here.

#include "bench/Inputs.h"

#include <string>

namespace twk::bench {

// Files of the middle rows, all in the inputs folder.
struct MiddleFiles {
    std::string json;       // doc.json: a large glTF's JSON, written with dump(2)
    std::string keysSmall;  // keys_small.json: one object of Sizes::keysSmall distinct keys
    std::string keysLarge;  // keys_large.json: the same with Sizes::keysLarge keys
    std::string chainSmall; // chain_small.twkgraph: a chain of Sizes::chainSmall add nodes
    std::string chainLarge; // chain_large.twkgraph
    std::string warehouse;  // warehouse.twkgraph: building-part nodes and a merge
    std::string jobs;       // jobs.json: Sizes::batchJobs building jobs into "batch-out"
    std::string jobList;    // jobs.txt: the same jobs as generate building arguments, a line each
    std::string pack;       // pack/: Sizes::packFiles files to package
    std::string textured;   // warehouse_textured.twkgraph: the warehouse, four textures with normal maps, a transform
};

MiddleFiles middleFiles(const std::string& dir);

// Writes every file above into dir with the project's own writers.
bool makeMiddleInputs(const std::string& dir, const Sizes& sizes, std::string& error);

// Reads the inputs and checks ours against the references; prints one line a check.
// False when a file is missing or a check fails.
bool prepareMiddleRows(const std::string& dir, const Sizes& sizes);

// Registers json_read, json_write, json_keys, graph_chain, graph_warehouse,
// graph_rerun and scene_assemble (prepareMiddleRows first).
void registerMiddleRows();

// twk_bench time-growth json|graph|scene small|large DIR: one run of a growth row's work in
// this (fresh) process, its input read or made first and not timed; prints "ms T". The
// work and its sizes are those of json_keys, graph_chain and scene_assemble. 2 for bad
// arguments, 1 when the run fails.
int timeGrowthCommand(int argc, char** argv);

} // namespace twk::bench
