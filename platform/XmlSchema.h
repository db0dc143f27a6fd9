#pragma once
// XML Schema validation of a file on libxml2's schema validator: local files only, no network,
// and no external entity or DTD of the instance is ever loaded.

#include <string>

namespace twk::platform {

enum class SchemaCheckStage {
    unavailable,     // the schema machinery could not be set up at all (errorText: why libxml2 did not load)
    schemaNotLoaded, // the schema file is missing, unreadable or not a schema
    notAttached,     // no validation context for the loaded schema
    instanceUnreadable,
    ran, // the instance was parsed (or its parse failed) and validation attempted
};

struct SchemaCheck {
    SchemaCheckStage stage = SchemaCheckStage::unavailable;
    bool valid = false;    // parsed without error and passed the schema
    bool hasError = false; // an error of level "error" or worse was reported
    int errorLine = 0;     // line of that first error (0 when it has none)
    std::string errorText; // libxml2's message of that first error, as given
};

// Reads the schema at `schemaPath` afresh and validates the XML file at `xmlPath` against it.
// Safe on untrusted instances: the file is parsed from memory with no network access and no
// external entity or DTD loading. Messages go to the result, never to stderr; the calling
// thread's libxml2 error handlers are left as they were. Any thread may call it. libxml2 is opened
// at the first call; when it cannot be, the stage is `unavailable` with "cannot load libxml2.so.2:
// <reason>" in errorText.
SchemaCheck validateXmlFileAgainstSchema(const std::string& xmlPath, const std::string& schemaPath);

} // namespace twk::platform
