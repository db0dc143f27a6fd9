#include "platform/XmlSchema.h"

#include "platform/Os.h"
#include "platform/SharedLibrary.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <climits>
#include <memory>
#include <mutex>

namespace twk::platform {
namespace {

// libxml2 (and its ICU) is opened by the first check: the commands that check no schema never
// load it. The four __xml* calls are the per-thread handler slots that the xmlStructuredError
// and xmlGenericError macros of the headers read.
#define TWK_XML_FUNCTIONS(X)                                                                                           \
    X(xmlInitParser)                                                                                                   \
    X(xmlSetExternalEntityLoader)                                                                                      \
    X(xmlNoNetExternalEntityLoader)                                                                                    \
    X(__xmlStructuredError)                                                                                            \
    X(__xmlStructuredErrorContext)                                                                                     \
    X(__xmlGenericError)                                                                                               \
    X(__xmlGenericErrorContext)                                                                                        \
    X(xmlSetStructuredErrorFunc)                                                                                       \
    X(xmlSetGenericErrorFunc)                                                                                          \
    X(xmlSchemaNewParserCtxt)                                                                                          \
    X(xmlSchemaSetParserStructuredErrors)                                                                              \
    X(xmlSchemaParse)                                                                                                  \
    X(xmlSchemaFreeParserCtxt)                                                                                         \
    X(xmlSchemaFree)                                                                                                   \
    X(xmlSchemaNewValidCtxt)                                                                                           \
    X(xmlSchemaSetValidStructuredErrors)                                                                               \
    X(xmlSchemaValidateDoc)                                                                                            \
    X(xmlSchemaFreeValidCtxt)                                                                                          \
    X(xmlNewParserCtxt)                                                                                                \
    X(xmlCtxtReadMemory)                                                                                               \
    X(xmlFreeParserCtxt)                                                                                               \
    X(xmlFreeDoc)
TWK_SHARED_LIBRARY_TABLE(XmlLibrary, TWK_XML_FUNCTIONS)

using Xml = SharedLibraryOnce<XmlLibrary>;

// Only code that runs after the check opened libxml2 calls this.
const XmlLibrary& xml() { return Xml::opened(); }

// Set while this thread parses or validates an instance: its external entities and DTDs must
// not be loaded (a document could otherwise pull any local file into the tree and the message).
thread_local bool tReadingInstance = false;

xmlParserInputPtr guardedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (tReadingInstance) return nullptr;
    // Schemas may include their local neighbours; nothing is ever fetched from the network.
    return xml().xmlNoNetExternalEntityLoader(url, id, ctxt);
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xml().xmlInitParser();
        xml().xmlSetExternalEntityLoader(guardedEntityLoader);
    });
}

// The first error of level "error" or worse while recording; everything else is swallowed.
struct ErrorCapture {
    bool recording = false;
    bool have = false;
    int line = 0;
    std::string text;
};

void captureError(void* userData, xmlErrorPtr err) {
    auto* capture = static_cast<ErrorCapture*>(userData);
    if (capture == nullptr || err == nullptr || !capture->recording || capture->have) return;
    if (err->level < XML_ERR_ERROR) return;
    capture->have = true;
    capture->line = err->line;
    capture->text = err->message ? err->message : "";
}

void swallowGeneric(void*, const char*, ...) {}

// Routes this thread's libxml2 messages into a capture for one call, then puts back the
// caller's handlers and contexts.
class ScopedErrorRoute {
public:
    explicit ScopedErrorRoute(ErrorCapture& capture)
        : oldStructured_(*xml().__xmlStructuredError()), oldStructuredCtx_(*xml().__xmlStructuredErrorContext()),
          oldGeneric_(*xml().__xmlGenericError()), oldGenericCtx_(*xml().__xmlGenericErrorContext()) {
        xml().xmlSetStructuredErrorFunc(&capture, captureError);
        xml().xmlSetGenericErrorFunc(nullptr, swallowGeneric);
    }
    ~ScopedErrorRoute() {
        xml().xmlSetStructuredErrorFunc(oldStructuredCtx_, oldStructured_);
        xml().xmlSetGenericErrorFunc(oldGenericCtx_, oldGeneric_);
    }
    ScopedErrorRoute(const ScopedErrorRoute&) = delete;
    ScopedErrorRoute& operator=(const ScopedErrorRoute&) = delete;

private:
    xmlStructuredErrorFunc oldStructured_;
    void* oldStructuredCtx_;
    xmlGenericErrorFunc oldGeneric_;
    void* oldGenericCtx_;
};

class InstanceGuard {
public:
    InstanceGuard() { tReadingInstance = true; }
    ~InstanceGuard() { tReadingInstance = false; }
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
};

struct SchemaParserFree {
    void operator()(xmlSchemaParserCtxtPtr p) const { xml().xmlSchemaFreeParserCtxt(p); }
};
struct SchemaFree {
    void operator()(xmlSchemaPtr p) const { xml().xmlSchemaFree(p); }
};
struct ValidFree {
    void operator()(xmlSchemaValidCtxtPtr p) const { xml().xmlSchemaFreeValidCtxt(p); }
};
struct ParserFree {
    void operator()(xmlParserCtxtPtr p) const { xml().xmlFreeParserCtxt(p); }
};
struct DocFree {
    void operator()(xmlDocPtr p) const { xml().xmlFreeDoc(p); }
};

} // namespace

SchemaCheck validateXmlFileAgainstSchema(const std::string& xmlPath, const std::string& schemaPath) {
    SchemaCheck result;
    if (!Xml::open("libxml2.so.2", result.errorText)) return result;
    initialiseOnce();
    ErrorCapture capture;
    ScopedErrorRoute route(capture);

    std::unique_ptr<xmlSchemaParserCtxt, SchemaParserFree> schemaParser(
        xml().xmlSchemaNewParserCtxt(schemaPath.c_str()));
    if (!schemaParser) return result;
    xml().xmlSchemaSetParserStructuredErrors(schemaParser.get(), captureError, &capture);
    std::unique_ptr<xmlSchema, SchemaFree> schema(xml().xmlSchemaParse(schemaParser.get()));
    if (!schema) {
        result.stage = SchemaCheckStage::schemaNotLoaded;
        return result;
    }
    std::unique_ptr<xmlSchemaValidCtxt, ValidFree> validator(xml().xmlSchemaNewValidCtxt(schema.get()));
    if (!validator) {
        result.stage = SchemaCheckStage::notAttached;
        return result;
    }
    xml().xmlSchemaSetValidStructuredErrors(validator.get(), captureError, &capture);

    std::string bytes;
    if (!readWholeFile(xmlPath, bytes) || bytes.size() > static_cast<size_t>(INT_MAX)) {
        result.stage = SchemaCheckStage::instanceUnreadable;
        return result;
    }
    result.stage = SchemaCheckStage::ran;

    capture.recording = true;
    InstanceGuard guard;
    std::unique_ptr<xmlParserCtxt, ParserFree> parser(xml().xmlNewParserCtxt());
    if (parser) {
        // NOENT expands internal entities as a validating parser must; external ones stay
        // unloaded because the entity loader refuses them while an instance is read.
        const int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOENT;
        std::unique_ptr<xmlDoc, DocFree> doc(xml().xmlCtxtReadMemory(
            parser.get(), bytes.data(), static_cast<int>(bytes.size()), xmlPath.c_str(), nullptr, options));
        if (doc) {
            int rc = xml().xmlSchemaValidateDoc(validator.get(), doc.get());
            result.valid = rc == 0 && !capture.have;
        }
    }
    capture.recording = false;
    result.hasError = capture.have;
    result.errorLine = capture.line;
    result.errorText = capture.text;
    return result;
}

} // namespace twk::platform
