#pragma once
// Validation of an XML file against an XML Schema (XSD) file of the game installation.

#include <string>

namespace twk {

struct XsdResult {
    bool valid = false;  // the file loaded and passed the schema
    bool ran = false;    // the schema was set up, so the validation itself was attempted
    std::string message; // empty when valid; otherwise the reason
};

// Validates the file at `xmlPath` against the schema at `schemaPath`, reading the schema afresh.
// `ran` false means the validation could not run ("cannot load schema " + path and the like);
// `ran` true with `valid` false means the file failed: "line N: " + the first error, or the
// reason alone when it has no line. Safe on untrusted files (no network, no external entities);
// blocks its thread, callable from any thread.
XsdResult validateXmlWithXsd(const std::string& xmlPath, const std::string& schemaPath);

} // namespace twk
