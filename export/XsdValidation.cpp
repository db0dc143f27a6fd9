/*
 * Turns the stage reported by the platform's schema check into the two flags and one message of
 * XsdResult. Setup failures leave both flags false, while an unreadable instance already counts as
 * run. A completed check ends as valid, as a load failure without details, or as a message built
 * from its first error text.
 */
#include "export/XsdValidation.h"

#include "platform/XmlSchema.h"

namespace twk {
namespace {

// Strips breaks and spaces in any mix, so "bad value. \r\n" becomes "bad value."; an all-blank
// string ends empty.
void trimTrailingBreaks(std::string& s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
}

} // namespace

XsdResult validateXmlWithXsd(const std::string& xmlPath, const std::string& schemaPath) {
    XsdResult result;
    platform::SchemaCheck check = platform::validateXmlFileAgainstSchema(xmlPath, schemaPath);
    switch (check.stage) {
    case platform::SchemaCheckStage::unavailable:
        result.message = "libxml2 XML Schema support is not available";
        if (!check.errorText.empty()) result.message += " (" + check.errorText + ")";
        return result;
    case platform::SchemaCheckStage::schemaNotLoaded:
        result.message = "cannot load schema " + schemaPath;
        return result;
    case platform::SchemaCheckStage::notAttached: result.message = "cannot attach schema to document"; return result;
    case platform::SchemaCheckStage::instanceUnreadable:
        result.ran = true;
        result.message = "cannot open " + xmlPath;
        return result;
    case platform::SchemaCheckStage::ran: break;
    }
    result.ran = true;
    if (check.valid) {
        result.valid = true;
        return result;
    }
    if (!check.hasError) {
        result.message = "XML could not be loaded";
        return result;
    }
    result.message =
        check.errorLine != 0 ? "line " + std::to_string(check.errorLine) + ": " + check.errorText : check.errorText;
    trimTrailingBreaks(result.message);
    return result;
}

} // namespace twk
