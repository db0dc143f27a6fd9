/*
 * Checks validateXmlWithXsd against a real schema and small XML files written to a scratch folder.
 * Each test writes its input, runs the validator and compares the ran, valid and message fields of
 * the result. ran is false when the schema cannot be loaded, while a missing, malformed or invalid
 * XML file gives ran true with valid false. Two helpers look from outside: stderrOf shows whether
 * anything leaked to the process's stderr, and xmllintMessage fetches the same error from the
 * xmllint tool.
 */
#include "export/XsdValidation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const std::string kSchema = std::string(TWK_TEST_DATA_DIR) + "/fs25/schema/placeable.xsd";

// Line 3 holds the price.
std::string placeable(const std::string& price, const std::string& prolog = "") {
    return prolog + "<placeable type=\"simplePlaceable\"><storeData>\n<name>Shed</name><image>s.dds</image>\n<price>" +
           price + "</price>\n</storeData></placeable>\n";
}

// Everything written to this process's stderr while `f` runs.
template <class F>
std::string stderrOf(F&& f) {
    twk::test::ScratchDir dir;
    const std::string path = (dir / "stderr.txt").string();
    // Text buffered earlier must reach the real stderr first, or it would land in the file and
    // count as output of f.
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    f();
    // Flush while descriptor 2 still points at the file; after the next dup2 any rest would go to
    // the real stderr.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return twk::test::readFile(path);
}

// xmllint's own message for `line` of `xml`, the cross-check of libxml2's wording.
std::string xmllintMessage(const std::string& xml, int line) {
    // xmllint reports on stderr, so 2>&1 brings its errors into the pipe; the quotes keep paths
    // with spaces whole.
    std::string cmd = "xmllint --noout --schema '" + kSchema + "' '" + xml + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    // An error looks like "bad.xml:3: element price: Schemas validity error : Element 'price':
    // ...", so the search goes from the line number to the label and returns the rest up to the
    // newline. If either is not found the result is empty.
    const std::string marker = ":" + std::to_string(line) + ": ";
    const std::string label = "Schemas validity error : ";
    size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    size_t msg = out.find(label, at);
    size_t end = out.find('\n', msg);
    return msg == std::string::npos ? "" : out.substr(msg + label.size(), end - msg - label.size());
}

// Counts its calls in the int that was registered as the context.
void recordingHandler(void* ctx, xmlErrorPtr) { ++*static_cast<int*>(ctx); }

} // namespace

TEST(XsdValidation, ValidAndInvalidFiles) {
    twk::test::ScratchDir dir;
    const auto good = dir / "good.xml", bad = dir / "bad.xml";
    twk::test::writeFile(good, placeable("1500"));
    twk::test::writeFile(bad, placeable("ten"));

    twk::XsdResult ok = twk::validateXmlWithXsd(good.string(), kSchema);
    EXPECT_TRUE(ok.ran);
    EXPECT_TRUE(ok.valid);
    EXPECT_EQ(ok.message, "");

    twk::XsdResult r = twk::validateXmlWithXsd(bad.string(), kSchema);
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.message, "line 3: Element 'price': 'ten' is not a valid value of the atomic type 'xs:int'.");
    // Needs xmllint on the PATH: without it the helper returns an empty string and the comparison
    // fails.
    EXPECT_EQ(r.message, "line 3: " + xmllintMessage(bad.string(), 3));

    // an internal entity is expanded before the value is checked
    twk::test::writeFile(good, placeable("&p;", "<!DOCTYPE placeable [<!ENTITY p \"42\">]>"));
    EXPECT_TRUE(twk::validateXmlWithXsd(good.string(), kSchema).valid);
}

// libxml2 keeps a node's line in a 16-bit field, so a line number read straight from the node
// cannot tell 70000 from 65535.
TEST(XsdValidation, LinesAbove65535StayExact) {
    twk::test::ScratchDir dir;
    std::string text = "<placeable><storeData>\n<name>Shed</name><image>s.dds</image>";
    text += std::string(69998, '\n'); // the price stands on line 70000
    text += "<price>ten</price>\n</storeData></placeable>\n";
    twk::test::writeFile(dir / "long.xml", text);
    twk::XsdResult r = twk::validateXmlWithXsd((dir / "long.xml").string(), kSchema);
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.message, "line 70000: Element 'price': 'ten' is not a valid value of the atomic type 'xs:int'.");
}

TEST(XsdValidation, SchemaAndFileFailures) {
    twk::test::ScratchDir dir;
    const auto xml = dir / "p.xml";
    twk::test::writeFile(xml, placeable("1"));

    const std::string missing = (dir / "nope.xsd").string();
    const std::string notSchema = (dir / "foo.xsd").string();
    twk::test::writeFile(notSchema, "<foo/>");
    // The failures run under stderrOf because libxml2 prints errors to stderr when no handler
    // takes them; the captured text must be empty.
    std::string err = stderrOf([&] {
        for (const std::string& schema : {missing, notSchema}) {
            twk::XsdResult r = twk::validateXmlWithXsd(xml.string(), schema);
            EXPECT_FALSE(r.ran);
            EXPECT_FALSE(r.valid);
            EXPECT_EQ(r.message, "cannot load schema " + schema);
        }
        const std::string gone = (dir / "gone.xml").string();
        twk::XsdResult r = twk::validateXmlWithXsd(gone, kSchema);
        EXPECT_TRUE(r.ran);
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(r.message, "cannot open " + gone);

        twk::test::writeFile(xml, "<placeable>\n<storeData>\n</placeable>");
        r = twk::validateXmlWithXsd(xml.string(), kSchema);
        EXPECT_TRUE(r.ran);
        EXPECT_FALSE(r.valid);
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(r.message.rfind("line 3: ", 0), 0u) << r.message;
        EXPECT_NE(r.message.back(), '\n');

        twk::test::writeFile(xml, "");
        r = twk::validateXmlWithXsd(xml.string(), kSchema);
        EXPECT_TRUE(r.ran);
        EXPECT_FALSE(r.valid);
        EXPECT_FALSE(r.message.empty());
    });
    EXPECT_EQ(err, "");
}

TEST(XsdValidation, ExternalEntitiesAndDtdsAreNeverLoaded) {
    twk::test::ScratchDir dir;
    const auto secret = dir / "secret.txt";
    // The text is no integer: were it ever loaded into the price, the schema error would quote it
    // and the search for TOPSECRET below would find it.
    twk::test::writeFile(secret, "TOPSECRET-4711");
    twk::test::writeFile(dir / "ext.dtd", "<!ENTITY leak SYSTEM \"file://" + secret.string() + "\">");
    // The first probe puts "<!--" inside a quoted entity value and "-->" after the DOCTYPE, so a
    // plain text search that drops comments would miss the declaration of x. The others use a bare
    // path, an external DTD and a parameter entity that pulls in the DTD.
    const std::string probes[] = {
        placeable("&x;", "<!DOCTYPE placeable [<!ENTITY y \"><!--\"><!ENTITY x SYSTEM \"file://" + secret.string() +
                             "\">]><!---->"),
        placeable("&x;", "<!DOCTYPE placeable [<!ENTITY x SYSTEM \"" + secret.string() + "\">]>"),
        placeable("&leak;", "<!DOCTYPE placeable SYSTEM \"ext.dtd\">"),
        placeable("&leak;", "<!DOCTYPE placeable [<!ENTITY % e SYSTEM \"ext.dtd\"> %e;]>"),
    };
    for (const std::string& probe : probes) {
        twk::test::writeFile(dir / "probe.xml", probe);
        twk::XsdResult r;
        std::string err = stderrOf([&] { r = twk::validateXmlWithXsd((dir / "probe.xml").string(), kSchema); });
        EXPECT_TRUE(r.ran) << probe;
        EXPECT_FALSE(r.valid) << probe;
        EXPECT_FALSE(r.message.empty()) << probe;
        EXPECT_EQ(r.message.find("TOPSECRET"), std::string::npos) << r.message;
        EXPECT_EQ(err, "");
    }
}

// The type "count" exists only in types.xsd, so main.xsd is usable only if the include is
// followed. The value x must then fail, which shows that the included type is really applied.
TEST(XsdValidation, SchemaIncludesOfLocalFilesLoad) {
    twk::test::ScratchDir dir;
    twk::test::writeFile(dir / "types.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                            "<xs:simpleType name=\"count\"><xs:restriction base=\"xs:int\"/>"
                                            "</xs:simpleType></xs:schema>");
    twk::test::writeFile(dir / "main.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                           "<xs:include schemaLocation=\"types.xsd\"/>"
                                           "<xs:element name=\"n\" type=\"count\"/></xs:schema>");
    twk::test::writeFile(dir / "a.xml", "<n>7</n>");
    twk::test::writeFile(dir / "b.xml", "<n>x</n>");
    EXPECT_TRUE(twk::validateXmlWithXsd((dir / "a.xml").string(), (dir / "main.xsd").string()).valid);
    twk::XsdResult r = twk::validateXmlWithXsd((dir / "b.xml").string(), (dir / "main.xsd").string());
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(r.valid);
}

TEST(XsdValidation, LeavesTheThreadsErrorHandlersAsTheyWere) {
    twk::test::ScratchDir dir;
    twk::test::writeFile(dir / "bad.xml", placeable("ten"));
    auto check = [&] {
        int calls = 0;
        // The handler and its context are registered before the validation, so that the checks
        // below can tell whether both were put back.
        xmlSetStructuredErrorFunc(&calls, recordingHandler);
        twk::XsdResult r = twk::validateXmlWithXsd((dir / "bad.xml").string(), kSchema);
        EXPECT_TRUE(r.ran);
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(xmlStructuredError, &recordingHandler);
        EXPECT_EQ(xmlStructuredErrorContext, &calls);
        EXPECT_EQ(calls, 0); // the validation's own errors did not reach the caller's handler
        // calls is a local variable, so the handler must be cleared before libxml2 is left with a
        // pointer to a dead stack slot.
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    };
    check();
    // libxml2 keeps these handlers per thread, so the same check runs again on a new thread with
    // its own state.
    std::thread other(check);
    other.join();
}
