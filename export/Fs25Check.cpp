/*
 * Checks an FS25 item XML and reports errors, warnings and info lines. checkFs25Xml parses the
 * XML, validates it against the game's schema when the root element has one, gathers the declared
 * i3dMappings, looks up their index paths in the .i3d that the item names, and last compares node
 * references with the declared ids. The mappings have to be gathered before the last two steps,
 * because both read the same map. A missing install or .i3d costs a warning and the later steps
 * still run, while an XML that does not parse or a cancel ends the check at once.
 */
#include "export/Fs25Check.h"

#include "export/XsdValidation.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

namespace twk {
namespace fs = std::filesystem;
namespace {

// FS25 files come from Windows tools, where both separators split folders.
std::string forwardSlashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string joinPath(const std::string& folder, std::string_view rest) {
    return (fs::path(folder) / forwardSlashes(rest)).string();
}

// One child index of an index path: a non-empty run of digits that fits in 32 bits.
bool readIndex(std::string_view text, std::uint32_t& value) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above 32 bits makes from_chars report an error: "4294967295" passes, "4294967296"
    // does not.
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The returned pointer belongs to the tree, so it is valid only as long as the root that owns it.
const XmlNode* childAt(const XmlNode* node, std::uint32_t index) {
    if (index >= node->children.size()) return nullptr;
    return node->children[index].get();
}

bool isNodeAttribute(const std::string& name) {
    return name == "startNode" || name == "widthNode" || name == "heightNode" || name == "endNode" || name == "repr" ||
           name == "node" || name == "linkNode";
}

// Holds copies of the texts and the line of the element, which is what the report message quotes.
struct NodeReference {
    std::string value;
    std::string attribute;
    std::int32_t line;
};

// Depth first, an element's attributes before its children, children last to first; the
// mappings block is not a reference. An explicit stack: the reader caps nesting, but the order
// is easier to see this way.
std::vector<NodeReference> collectNodeReferences(const XmlNode& root) {
    std::vector<NodeReference> found;
    std::vector<const XmlNode*> stack{&root};
    while (!stack.empty()) {
        const XmlNode* node = stack.back();
        stack.pop_back();
        // Leaving here also keeps the block's children off the stack. Their "node" attributes hold
        // the index paths being declared and would otherwise be reported as undeclared references.
        if (node->name == "i3dMappings") continue;
        // Empty values are dropped here, and checkFs25Xml relies on that when it reads the first
        // character of each value.
        for (const XmlAttribute& a : node->attributes)
            if (!a.value.empty() && isNodeAttribute(a.name)) found.push_back({a.value, a.name, node->line});
        for (const auto& child : node->children) stack.push_back(child.get());
    }
    return found;
}

// One character outside this set makes the value an id to look up: "0>1|2" is a path, "wheel01" is
// not.
bool isLiteralIndexPath(const std::string& value) {
    return value.find_first_not_of("0123456789>|") == std::string::npos;
}

} // namespace

void Fs25CheckReport::addError(std::string text) {
    errors.push_back(std::move(text));
    ok = false;
}

I3dScene loadI3dScene(const std::string& path) {
    I3dScene loaded;
    loaded.root = parseXmlFile(path, loaded.error);
    if (loaded.root) {
        // Keeps the rule that error is empty whenever root is set, whatever the reader left in it.
        loaded.error.clear();
        // Stays null when the file parsed but has no such child. Callers tell this from a parse
        // failure by looking at root.
        loaded.scene = loaded.root->child("Scene");
    }
    return loaded;
}

const XmlNode* resolveI3dIndexPath(const XmlNode* scene, const std::string& path) {
    if (!scene) return nullptr;
    const std::string_view p(path);
    const std::size_t arrow = p.find('>');
    const std::string_view head = p.substr(0, arrow);
    // Without ">" the tail is empty and the loop below does not run, so "2" names the scene's
    // third child itself.
    const std::string_view tail = arrow == std::string_view::npos ? std::string_view() : p.substr(arrow + 1);

    std::uint32_t index = 0;
    // The head must be a plain number, so "0|1" fails here because its bar comes without a ">"
    // before it.
    if (!readIndex(head, index)) return nullptr;
    const XmlNode* current = childAt(scene, index);
    if (!current) return nullptr;

    std::size_t pos = 0;
    // For "0>0|1" the tail is "0|1": the first pass reads "0" and moves pos to 2, the second reads
    // "1", finds no bar and stops. The result is the second child of the first child of the
    // scene's first child.
    while (pos < tail.size()) {
        const std::size_t bar = tail.find('|', pos);
        const std::string_view segment =
            tail.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
        // An empty segment, as between the bars of "1||2", is refused by readIndex.
        if (!readIndex(segment, index)) return nullptr;
        current = childAt(current, index);
        if (!current) return nullptr;
        if (bar == std::string_view::npos) break;
        pos = bar + 1; // a trailing "|" leaves nothing unread and ends the walk
    }
    return current;
}

std::string resolveFs25Path(const std::string& reference, const std::string& baseFolder, const std::string& modRoot,
                            const Fs25Environment& env, bool* isGameFile) {
    const std::string_view ref = reference;
    const bool game = ref.starts_with('$');
    if (isGameFile) *isGameFile = game;
    // The slash is part of the test, so "$dataS/" cannot match here and the order of the two tests
    // does not matter. With gameDir "/fs", "$data/maps/a.i3d" loses its first 6 characters and
    // becomes "/fs/data/maps/a.i3d".
    if (ref.starts_with("$data/")) {
        return env.gameDir.empty() ? std::string() : joinPath(joinPath(env.gameDir, "data"), ref.substr(6));
    }
    if (ref.starts_with("$dataS/")) {
        return env.gameDir.empty() ? std::string() : joinPath(joinPath(env.gameDir, "dataS"), ref.substr(7));
    }
    if (game) return {};
    return joinPath(modRoot.empty() ? baseFolder : modRoot, ref);
}

Fs25CheckReport checkFs25Xml(const fs::path& xmlPath, const fs::path& modRoot, const Fs25Environment& environment,
                             const std::atomic<bool>* cancel) {
    Fs25CheckReport report;
    // Replaces the whole report, so findings made before the cancel are dropped and "cancelled"
    // stands as the only error.
    const auto cancelled = [&report, cancel] {
        if (cancel == nullptr || !cancel->load()) return false;
        report = Fs25CheckReport();
        report.addError("cancelled");
        return true;
    };
    std::string parseError;
    std::unique_ptr<XmlNode> root = parseXmlFile(xmlPath.string(), parseError);
    // Asked before the parse result is looked at, so a cancelled run says "cancelled" even when
    // the XML is malformed.
    if (cancelled()) return report;
    if (!root) {
        report.addError("not well-formed XML: " + parseError);
        return report;
    }

    std::string rootLine = "root element <" + root->name + ">";
    if (const std::string* type = root->attribute("type")) rootLine += " type=" + *type;
    report.info.push_back(rootLine);

    if (environment.schemaDir.empty()) {
        report.warnings.push_back("FS25 install not found: XML was not validated against the game's schema");
    } else if (root->name == "placeable" || root->name == "vehicle") {
        // Only these two root elements are matched with a schema; any other root passes this step
        // without a line in the report.
        const std::string schemaName = root->name + ".xsd";
        // A validator that could not run says nothing about the item, so that case warns, and only
        // a real mismatch clears ok.
        XsdResult xsd = validateXmlWithXsd(xmlPath.string(), (fs::path(environment.schemaDir) / schemaName).string());
        if (!xsd.ran)
            report.warnings.push_back("schema validation did not run: " + xsd.message);
        else if (xsd.valid)
            report.info.push_back("valid against " + schemaName + " (FS25 " + environment.gameVersion + ")");
        else
            report.addError("does not match " + schemaName + ": " + xsd.message);
    }

    if (cancelled()) return report;

    // Ordered by id bytes; the first declaration of an id wins.
    std::map<std::string, std::string> declared;
    if (const XmlNode* mappings = root->child("i3dMappings")) {
        for (const XmlNode* m : mappings->childrenNamed("i3dMapping")) {
            const std::string id = m->attributeOr("id", "");
            const std::string node = m->attributeOr("node", "");
            // An incomplete mapping is not stored, so references to its id are reported as
            // undeclared further down.
            if (id.empty() || node.empty()) {
                report.addError("i3dMapping without id/node (line " + std::to_string(m->line) + ")");
                continue;
            }
            // emplace keeps the stored entry. If id "a" is declared with "0>1" and then "0>2", the
            // second is reported and only "0>1" is looked up in the .i3d.
            if (!declared.emplace(id, node).second) report.addError("duplicate i3dMapping id '" + id + "'");
        }
    }

    std::string reference;
    if (const XmlNode* base = root->child("base"))
        if (const XmlNode* filename = base->child("filename")) reference = trimLine(filename->text);
    // A <filename> with nothing but blanks is trimmed to empty and counts as absent.
    if (reference.empty()) {
        report.warnings.push_back(
            "no <base><filename> (extension or parent-based item): i3dMapping paths were not verified");
    } else {
        const fs::path i3dPath =
            resolveFs25Path(reference, xmlPath.parent_path().string(), modRoot.string(), environment);
        // With the error code, exists does not throw on a path it cannot examine; it returns false
        // and the file counts as not found.
        std::error_code ec;
        if (!i3dPath.empty() && fs::exists(i3dPath, ec)) {
            const std::string fileName = i3dPath.filename().string();
            I3dScene scene = loadI3dScene(i3dPath.string());
            if (cancelled()) return report;
            if (scene.scene) {
                std::size_t resolved = 0;
                for (const auto& [id, path] : declared) {
                    if (resolveI3dIndexPath(scene.scene, path))
                        ++resolved;
                    else
                        report.addError("i3dMapping '" + id + "' path '" + path + "' does not exist in " + fileName);
                }
                // The total counts distinct ids: three complete mappings of which two share an id
                // give at most "2 of 2".
                report.info.push_back(std::to_string(resolved) + " of " + std::to_string(declared.size()) +
                                      " i3dMappings resolve in " + fileName);
            } else if (scene.root) {
                // The file parsed, so scene.error is empty and the message has to name the reason
                // itself.
                report.addError("cannot read " + i3dPath.string() + ": no <Scene>");
            } else {
                report.addError("cannot read " + i3dPath.string() + ": " + scene.error);
            }
        } else {
            // The path is empty for a "$" name that could not be resolved, for instance without an
            // install; the name as written is shown instead.
            report.warnings.push_back("i3d not found (" + (i3dPath.empty() ? reference : i3dPath.string()) +
                                      "): create it with the GIANTS tools; i3dMapping paths were not verified");
        }
    }

    for (const NodeReference& r : collectNodeReferences(*root)) {
        // Index paths written directly in a reference are accepted without a lookup in the .i3d,
        // and values starting with "$" are passed over.
        if (isLiteralIndexPath(r.value) || declared.count(r.value) || r.value[0] == '$') continue;
        std::string text = "node '" + r.value + "' (" + r.attribute + ", line " + std::to_string(r.line) +
                           ") is not declared in <i3dMappings>";
        // An undeclared id in these two attributes is only suspicious and leaves ok set; in the
        // others, such as "startNode" or "repr", it fails the check.
        if (r.attribute == "node" || r.attribute == "linkNode")
            report.warnings.push_back(std::move(text));
        else
            report.addError(std::move(text));
    }
    return report;
}

} // namespace twk
