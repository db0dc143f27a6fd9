/*
 * Turns the text of a batch job file into a checked JobFile. parseJobFile first checks the root
 * settings, then walks the job list and stops at the first problem, so the order of the checks
 * decides which message the user sees. Small typed lookups supply a default for a key that is
 * absent or of the wrong kind, and the number helpers bring JSON doubles into the narrower fields.
 * The result is built in a local record and handed over at the end.
 */
#include "cli/JobFile.h"

#include "cli/Args.h"
#include "core/Json.h"
#include "io/JsonNumbers.h"
#include "io/SafePath.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace twk::cli {

namespace {

// The member's value when it has this kind, else null (a mistyped key is as good as absent).
const JsonValue* member(const JsonValue& object, std::string_view key, JsonKind kind) {
    const JsonValue* value = object.find(key);
    return value && value->kind == kind ? value : nullptr;
}

std::string textOr(const JsonValue& object, std::string_view key, std::string fallback) {
    const JsonValue* value = member(object, key, JsonKind::String);
    return value ? value->text : std::move(fallback);
}

double numberOr(const JsonValue& object, std::string_view key, double fallback) {
    const JsonValue* value = member(object, key, JsonKind::Number);
    return value ? value->number : fallback;
}

bool boolOr(const JsonValue& object, std::string_view key, bool fallback) {
    const JsonValue* value = member(object, key, JsonKind::Bool);
    return value ? value->boolean : fallback;
}

// Explicit ASCII ranges keep the answer independent of the locale, and a byte above 127 is refused
// whether char is signed or not.
bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool validJobName(const std::string& name) {
    // "." and ".." consist of permitted bytes but mean folders, and the name becomes a folder, so
    // they are refused by name. The length limit counts bytes.
    if (name.empty() || name.size() > 64 || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (!isNameByte(c)) {
            return false;
        }
    }
    return true;
}

template <typename Int>
Int saturated(double value) {
    // NaN compares false with both limits and would fall through to the cast. Casting NaN or an
    // out-of-range double to an integer is undefined behaviour, so these tests must come before
    // it.
    if (std::isnan(value)) {
        return 0;
    }
    // The limits as doubles: int64's upper one rounds up to 2^63, itself out of range, so
    // >= is the right test for both widths; the lower ones are exact.
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    // 2.9 gives 2 and -2.9 gives -2.
    return static_cast<Int>(value); // truncates toward zero
}

} // namespace

std::int32_t saturatedInt32(double value) { return saturated<std::int32_t>(value); }
std::int64_t saturatedInt64(double value) { return saturated<std::int64_t>(value); }

bool parseJobFile(const std::string& text, JobFile& out, std::string& error) {
    JsonValue root;
    std::string jsonError;
    if (!parseJson(text, root, jsonError)) {
        error = "invalid job file: " + jsonError;
        return false;
    }
    if (root.kind != JsonKind::Object) {
        error = "job file must be a JSON object";
        return false;
    }
    // Only a number whose whole part is 1 is version 1; comparing the truncated double
    // keeps 4294967297 and 1e300 from passing through a narrower integer.
    if (std::trunc(numberOr(root, "version", 1.0)) != 1.0) {
        error = "unsupported job file version";
        return false;
    }
    JobFile file;
    // A key of another type, such as 5, reads as "auto"; a string that is no known mode is an
    // error.
    const std::string device = textOr(root, "device", "auto");
    if (!parseComputeMode(device, file.device)) {
        error = "bad device '" + device + "' (cpu|gpu|hybrid|auto)";
        return false;
    }
    file.outputRoot = textOr(root, "outputRoot", "");
    if (file.outputRoot.empty() || !isSafeRelativePath(std::filesystem::path(file.outputRoot))) {
        error = "outputRoot is missing or unsafe";
        return false;
    }
    file.stopOnError = boolOr(root, "stopOnError", false);
    // An absent key, a value that is not an array and an empty array all end in the same message.
    const JsonValue* jobs = member(root, "jobs", JsonKind::Array);
    if (!jobs || jobs->items.empty()) {
        error = "no jobs";
        return false;
    }
    // Tested before the reserves and the loop, so the limit also bounds the memory and work spent
    // on the list.
    if (jobs->items.size() > kMaxBatchJobs) {
        error = "too many jobs (max " + std::to_string(kMaxBatchJobs) + ")";
        return false;
    }

    file.jobs.reserve(jobs->items.size());
    std::unordered_set<std::string> seen;
    seen.reserve(jobs->items.size());
    for (std::size_t i = 0; i < jobs->items.size(); ++i) {
        // An entry that is not an object reads as one with every default.
        const JsonValue& entry = jobs->items[i];
        BatchJob job;
        job.type = textOr(entry, "type", "");
        job.name = textOr(entry, "name", "");
        // The name is checked before the other fields because later messages identify the job by
        // it. Until then the position has to do, counted from 0: the third job is "job 2".
        if (!validJobName(job.name)) {
            error = "job " + std::to_string(i) + ": name must be 1-64 chars of letters, digits, '.', '_' or '-'";
            return false;
        }
        // insert both records the name and tells whether it was new. Two jobs with one name would
        // share a folder and its files.
        if (!seen.insert(job.name).second) {
            error = "job " + std::to_string(i) + ": duplicate name '" + job.name + "'";
            return false;
        }
        if (job.type != "building" && job.type != "texture" && job.type != "graph") {
            error = "job '" + job.name + "': unknown type '" + job.type + "'";
            return false;
        }
        job.preset = textOr(entry, "preset", "");
        job.engine = textOr(entry, "engine", "generic");
        if (job.engine != "generic" && job.engine != "fs25") {
            error = "job '" + job.name + "': unknown engine '" + job.engine + "'";
            return false;
        }
        job.file = textOr(entry, "file", "");
        // -1 stands for "not given"; the override counts when above 0, so a missing or mistyped
        // size leaves the preset's own value.
        job.width = jsonToFloat(numberOr(entry, "width", -1.0));
        job.length = jsonToFloat(numberOr(entry, "length", -1.0));
        job.height = jsonToFloat(numberOr(entry, "height", -1.0));
        // 1024.7 reads as 1024 and 1e12 as 2147483647. Beyond the limits of the type no range is
        // applied here.
        job.resolution = saturatedInt32(numberOr(entry, "resolution", 1024.0));
        job.seed = saturatedInt64(numberOr(entry, "seed", -1.0));
        job.overwrite = boolOr(entry, "overwrite", false);
        // A "file" of another JSON type has become empty above, so it is refused here as well.
        if (job.type == "graph" && job.file.empty()) {
            error = "job '" + job.name + "': graph jobs need a 'file'";
            return false;
        }
        file.jobs.push_back(std::move(job));
    }
    // The one place where out is written, so each earlier return leaves the caller's record as it
    // was.
    out = std::move(file);
    return true;
}

} // namespace twk::cli
