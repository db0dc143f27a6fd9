#pragma once
// Shared set-up of the trust-list and processing-node tests: a scratch folder that is
// also the run's $TMPDIR parent and the application-data folder, and small readers.

#include "tests/graph/GraphTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace twk::test {

// A scratch folder S with S/appdata as APPDATA and S/tmp (made) as TMPDIR, so that every
// temporary folder a node makes can be seen, and is seen to go.
struct WorkerScratch {
    ScratchDir dir;
    std::filesystem::path appData = dir / "appdata";
    std::filesystem::path tmp = dir / "tmp";
    std::optional<ScopedEnv> appDataEnv, tmpEnv;

    WorkerScratch() {
        std::filesystem::create_directories(tmp);
        appDataEnv.emplace("APPDATA", appData.c_str());
        tmpEnv.emplace("TMPDIR", tmp.c_str());
    }
    std::filesystem::path operator/(const std::string& leaf) const { return dir / leaf; }
    std::string trustFile() const { return (appData / "Tarnwick" / "trusted_scripts.txt").string(); }
    std::vector<std::string> tmpEntries() const { return listFolder(tmp); }
};

// The log lines of a run, collected from its log callback.
struct LogLines {
    std::vector<std::string> lines;
    void attach(twk::graph::RunOptions& run) {
        run.log = [this](const std::string& line) { lines.push_back(line); };
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

} // namespace twk::test
