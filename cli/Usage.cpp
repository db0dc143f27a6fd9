/*
 * Writes the version line and the command list to standard output. Both functions build the first
 * line from the same name and version constants, so help and version agree on it. The command list
 * is fixed text with no link to the dispatch table in cli/Program.cpp: a command or option added
 * there appears in the help only once it is written here too.
 */
#include "cli/Usage.h"

#include <iostream>

namespace twk::cli {

namespace {

// Byte for byte what users and scripts see; starts with the line break that ends
// the version line. "DX12" is the id of the Vulkan-backed compute backend.
constexpr const char* kUsage = R"(

Commands:
  generate building --preset P [--width W --length L --height H --seed N]
                    [--engine generic|fs25 --device cpu|gpu|hybrid|auto --output DIR --overwrite]
  generate texture  --preset P [--resolution N --seed N --device D --output DIR]
  validate building --preset P [...size options]
  benchmark         [--resolution N]   times the CPU and every available GPU backend
GPU options (any command): --gpu-backend cuda|dx12   --adapter N (DX12 adapter, see list-devices)   --vram-budget MB (0 = unlimited)
  batch <jobs.json> [--device D --report out.json]   run a job file
  library add <file> --name N --kind K [--category C --tags a,b] | search [text] [--category C --tag T --favorites] | list
                       (database: --db path, default ~/Documents/Tarnwick/library.db)
  update [--no-beta]   check for a newer version (exit 0 = up to date, 3 = optional/beta, 4 = important, 1 = could not check)
  trust <script.py>   approve a Python script (bound to its current contents)
  export [project.twkproj] [--preset P --width W ...] --engine generic|unity|unreal|godot|fs25 [--format glb|gltf|fbx|obj]
         --output DIR [--name N --textures --texture-resolution N --scale S --no-lods --no-collision --overwrite --device D]
  fs25 tools | check <xml> [--mod-root DIR] | check-i3d <file.i3d> | build-i3d <in.glb> --out X.i3d | stage --from DIR --mod DIR --name N [--kind K --overwrite]
         (export --engine fs25 also takes --kind placeable|trailer --title T --price N --brand B --category C)
  convert <in> <out> [--overwrite]    obj/glb/gltf natively; fbx/blend through Blender
  pack-asset <folder> <out.zip>       zip a folder of model/image/document files for upload to the community library
  inspect <file.glb|gltf|obj|twkproj> structure, counts, bounds, validation
  list-generators | list-engines | list-devices | list-plugins | list-extensions [--json] | components | version | help
Global: --json  (structured output)
Exit codes: 0 ok, 1 failure, 2 usage error
)";

} // namespace

// No line break is sent after the version, because the raw string opens with two: the first ends
// the version line, the second makes the empty line above "Commands:". The same text answers help
// with exit code 0 and a missing or unknown command with 2; runProgram picks the code.
void printUsage() { std::cout << kProgramName << ' ' << kProgramVersion << kUsage << std::flush; }

// Needs its own line break, as kUsage is not printed after it.
void printVersion() { std::cout << kProgramName << ' ' << kProgramVersion << '\n' << std::flush; }

} // namespace twk::cli
