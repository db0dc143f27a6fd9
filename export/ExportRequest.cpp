/*
 * Judges asset names byte by byte, appends findings, and treats severity 2 alone as failure, so
 * warnings and infos never fail an export.
 */
#include "export/ExportRequest.h"

#include <utility>

namespace twk {

bool isValidAssetName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name.find_first_of("/\\:*?\"<>|") != std::string_view::npos) return false;
    // Single dots pass: "crate.v2" is valid, "a..b" is not.
    return name.find("..") == std::string_view::npos;
}

void addExportIssue(std::vector<ExportIssue>& issues, std::int32_t severity, std::string text) {
    issues.push_back(ExportIssue{severity, std::move(text)});
}

bool hasExportErrors(const std::vector<ExportIssue>& issues) {
    for (const ExportIssue& issue : issues)
        if (issue.severity == 2) return true;
    return false;
}

bool hasExportErrors(const ExportResult& result) { return hasExportErrors(result.issues); }

} // namespace twk
