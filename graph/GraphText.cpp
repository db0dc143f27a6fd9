/*
 * Turns a graph into line-based text and back, and moves that text to and from disk. Writing
 * builds the whole text in one string, then checks it against the limits the parser applies before
 * the file is replaced. Reading loads the file within a size cap, counts its node and link lines
 * to reserve room, then parses line by line into a local graph that is moved to the caller only
 * after the last check, the one for cycles. Both directions take their parameter limit from one
 * function, so what a save accepts and what a load accepts stay in step.
 */
#include "graph/GraphText.h"

#include "core/CLocaleNumbers.h"
#include "core/TextUtil.h"
#include "graph/GraphExecute.h"
#include "graph/NodeCatalogue.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

namespace twk::graph {
namespace {

// ---- Writing ----

void appendInt(std::string& out, std::int32_t v) {
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room and its error code needs no check.
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// As C's "%.*g": `digits` significant digits, trailing zeros dropped.
void appendGeneral(std::string& out, double v, int digits) {
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    out.append(buf, res.ptr);
}

// The fewest digits that strtod reads back to the same bits: "0.1" where "%.17g" gives
// "0.10000000000000001", which made a saved graph nearly twice the size of the file read.
void appendShortest(std::string& out, double v) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 40 always suffice.
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// ---- Reading ----

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The words of one line, taken from the front.
struct Words {
    // What is left of the line. After next() it starts at the separator behind the word, not past
    // it; the param branch of the parser relies on that to keep a text's own leading blanks.
    std::string_view rest;

    // The next white-space separated word; empty at the end of the line.
    std::string_view next() {
        std::size_t i = 0;
        while (i < rest.size() && isSpace(rest[i])) ++i;
        std::size_t j = i;
        while (j < rest.size() && !isSpace(rest[j])) ++j;
        const std::string_view word = rest.substr(i, j - i);
        rest.remove_prefix(j);
        return word;
    }
};

// A number that fills the whole word; "inf" and "nan" pass, as the writer prints them.
template <typename T>
bool wholeNumber(std::string_view word, T& v) {
    // from_chars takes no leading blank or plus sign and reports a value out of range as an error.
    // Comparing the end pointer rejects a partial read: "12x", or "1.5" for an integer, stops
    // before the end of the word.
    if (word.empty()) return false;
    auto res = std::from_chars(word.data(), word.data() + word.size(), v);
    return res.ec == std::errc() && res.ptr == word.data() + word.size();
}

// The header's version as C's atol reads it, told apart only as far as the reader needs:
// true when it is 2 or more (white space, a sign, digits; no digits count as 0).
bool isNewerVersion(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    while (i < s.size() && s[i] == '0') ++i;
    std::size_t digits = 0;
    while (i + digits < s.size() && s[i + digits] >= '0' && s[i + digits] <= '9') ++digits;
    if (negative || digits == 0) return false;
    return digits > 1 || s[i] >= '2';
}

// Always returns false, so that a parser branch can set the message and leave in one statement.
bool lineError(std::string& error, std::size_t line, const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return false;
}

std::string longLine() { return "longer than " + std::to_string(kMaxGraphLineBytes) + " bytes"; }

} // namespace

std::size_t maxParamLines(const std::string& type) {
    const NodeType* known = findNodeType(type);
    return (known != nullptr ? known->params.size() : 0) + kExtraParamsPerNode;
}

std::string writeGraphText(const Graph& graph) {
    std::string out = "TWKGRAPH 1\n";
    // Each node line goes out before its parameters because the reader refuses a param line whose
    // node id it has not met yet.
    for (const Node& n : graph.nodes) {
        out += "node ";
        appendInt(out, n.id);
        out += ' ';
        out += n.type;
        out += ' ';
        // Six digits may round a position: 1234567 is written as 1.23457e+06 and reads back as
        // 1234570.
        appendGeneral(out, n.x, 6);
        out += ' ';
        appendGeneral(out, n.y, 6);
        out += '\n';
        for (const auto& [name, value] : n.params) {
            out += "param ";
            appendInt(out, n.id);
            out += ' ';
            out += name;
            out += ' ';
            appendShortest(out, value.number);
            out += ' ';
            // Only the text just appended is scanned, since the line feeds before it are real line
            // ends. A feed left inside the text would start a new line for the reader; "a\nb" is
            // stored as "a b".
            const std::size_t textStart = out.size();
            out += value.text;
            for (std::size_t i = textStart; i < out.size(); ++i)
                if (out[i] == '\n') out[i] = ' ';
            out += '\n';
        }
    }
    for (const Link& l : graph.links) {
        out += "link ";
        appendInt(out, l.fromNode);
        out += ' ';
        appendInt(out, l.fromPort);
        out += ' ';
        appendInt(out, l.toNode);
        out += ' ';
        appendInt(out, l.toPort);
        out += '\n';
    }
    return out;
}

bool parseGraphText(const std::string& text, Graph& graph, std::string& error, const std::atomic<bool>* cancel,
                    const std::function<void(std::size_t nodes)>& nodeRead) {
    const std::string_view all(text);
    std::size_t lineEnd = all.find('\n');
    // Without any line feed the header is the whole text and the loop below does not run, so
    // "TWKGRAPH 1" alone gives an empty graph.
    const std::string_view header = all.substr(0, lineEnd);
    if (header.size() < 9 || header.substr(0, 9) != "TWKGRAPH ") {
        error = "not a Tarnwick graph file";
        return false;
    }
    if (header.size() > kMaxGraphLineBytes) return lineError(error, 1, longLine());
    if (isNewerVersion(header.substr(9))) {
        error = "graph file is from a newer version";
        return false;
    }

    // Everything is built here, so a return on any error leaves the caller's graph untouched.
    Graph read;
    // Sized by a first pass over the lines: a large file's lists then grow once.
    const GraphTextCounts counts = countGraphText(all);
    read.nodes.reserve(counts.nodes);
    read.links.reserve(counts.links);
    IdIndex nodeAt(counts.nodes); // id -> index in read.nodes
    // Per node of read.nodes: its param lines so far and the most it may have.
    struct ParamCount {
        std::size_t lines = 0;
        std::size_t limit = 0;
    };
    // Runs parallel to read.nodes: both grow by one per node line, and the index held in nodeAt
    // serves both.
    std::vector<ParamCount> paramCounts;
    paramCounts.reserve(counts.nodes);
    std::int64_t nextId = 1;
    std::size_t lineNo = 1;
    std::string numberWord;
    // lineEnd is the feed that closed the previous line. A text ending in a feed yields one last
    // empty line, which is skipped.
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = all.find('\n', start);
        std::string_view line =
            all.substr(start, lineEnd == std::string_view::npos ? all.size() - start : lineEnd - start);
        ++lineNo;
        // Every line: a file of one node and millions of parameters ends as soon as one of many.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            error = "cancelled";
            return false;
        }
        if (line.size() > kMaxGraphLineBytes) return lineError(error, lineNo, longLine());
        // Accepts CR LF line ends. The length was checked before this, so the carriage return
        // counts towards the limit.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Words words{line};
        const std::string_view kind = words.next();
        if (kind == "node") {
            Node n;
            const bool idOk = wholeNumber(words.next(), n.id);
            const std::string_view typeWord = words.next();
            const bool xOk = wholeNumber(words.next(), n.x);
            const bool yOk = wholeNumber(words.next(), n.y);
            // The largest id would push nextId past the 32-bit range.
            if (!idOk || typeWord.empty() || !xOk || !yOk || n.id == std::numeric_limits<std::int32_t>::max())
                return lineError(error, lineNo, "bad node");
            // The index stored is the place the node takes when it is pushed below, so this must
            // come before the push.
            if (!nodeAt.insert(n.id, static_cast<std::uint32_t>(read.nodes.size())).second)
                return lineError(error, lineNo, "duplicate node id");
            n.type = std::string(typeWord);
            const std::size_t limit = maxParamLines(n.type);
            // The param lines right after a node line are mostly its own: room for them at once.
            std::size_t following = 0;
            // `at` is the feed in front of the line being tested, and more than 6 bytes from it
            // means that "param " can still fit behind it. Stopping at the limit keeps the
            // reservation within what the node may hold. The count is only a hint: parameter lines
            // found elsewhere are still read.
            for (std::size_t at = lineEnd; following < limit && at != std::string_view::npos && all.size() - at > 6 &&
                                           all.compare(at + 1, 6, "param ") == 0;
                 at = all.find('\n', at + 1))
                ++following;
            n.params.reserve(following);
            // Ids 7 and then 3 leave 8; a file whose ids are all negative keeps the starting 1.
            if (std::int64_t{n.id} + 1 > nextId) nextId = std::int64_t{n.id} + 1;
            paramCounts.push_back({0, limit});
            read.nodes.push_back(std::move(n));
            if (nodeRead) nodeRead(read.nodes.size());
        } else if (kind == "param") {
            std::int32_t id = 0;
            const bool idOk = wholeNumber(words.next(), id);
            const std::string_view name = words.next();
            const std::string_view number = words.next();
            if (!idOk || name.empty() || number.empty()) return lineError(error, lineNo, "bad param");
            std::string_view value = words.rest;
            // Only the one blank the writer puts after the number is dropped, and the rest of the
            // line is the text as it stands: "param 3 label 0  hi" gives " hi", with its own
            // leading blank.
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            const std::uint32_t* at = nodeAt.find(id);
            if (!at) return lineError(error, lineNo, "param for unknown node");
            ParamCount& count = paramCounts[*at];
            // Lines are counted, not distinct names, so a name that is repeated uses up the limit
            // each time.
            if (++count.lines > count.limit)
                return lineError(error, lineNo,
                                 "too many parameters for node " + std::to_string(id) + " (limit " +
                                     std::to_string(count.limit) + ")");
            // The number parser wants a terminated string, which a view into the text is not. The
            // buffer lives outside the loop so that its storage is reused from line to line.
            numberWord.assign(number);
            const char* end = nullptr;
            ParamValue& p = read.nodes[*at].params[name];
            p.number = parseCDouble(numberWord.c_str(), &end);
            p.text = std::string(value);
        } else if (kind == "link") {
            Link l;
            if (!wholeNumber(words.next(), l.fromNode) || !wholeNumber(words.next(), l.fromPort) ||
                !wholeNumber(words.next(), l.toNode) || !wholeNumber(words.next(), l.toPort))
                return lineError(error, lineNo, "bad link");
            read.links.push_back(l);
        }
        // Empty lines and any other first word are skipped.
    }

    // Ends are checked only now because a link line may stand before the node lines it refers to.
    std::erase_if(read.links,
                  [&](const Link& l) { return !nodeAt.contains(l.fromNode) || !nodeAt.contains(l.toNode); });
    // The cast cannot overflow: the highest id accepted is 2147483646, which gives 2147483647.
    read.nextId = static_cast<std::int32_t>(nextId);
    std::vector<std::int32_t> order;
    // Only the verdict matters here; the order itself is discarded.
    if (!topologicalOrder(read, order)) {
        error = "graph file contains a cycle";
        return false;
    }
    graph = std::move(read);
    return true;
}

GraphTextCounts countGraphText(std::string_view text) {
    GraphTextCounts counts;
    std::size_t lineEnd = text.find('\n');
    // Starting from the first feed leaves out the header. Carriage returns need no stripping, as
    // they count as white space between words.
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        Words words{text.substr(start, lineEnd == std::string_view::npos ? text.size() - start : lineEnd - start)};
        const std::string_view kind = words.next();
        if (kind == "node")
            ++counts.nodes;
        else if (kind == "link")
            ++counts.links;
    }
    return counts;
}

bool readGraphFile(const std::filesystem::path& path, Graph& graph, std::string& error) {
    std::string bytes, readError;
    if (!platform::readRegularFile(path, kMaxGraphFileBytes, bytes, readError)) {
        error = "cannot open graph file " + path.string();
        return false;
    }
    return parseGraphText(bytes, graph, error);
}

std::string graphSaveRefusal(const Graph& graph, const std::string& text) {
    if (text.size() > kMaxGraphFileBytes) return tooLargeToSave("graph", text.size(), kMaxGraphFileBytes);
    const std::string head = "graph too large to save (";
    std::size_t lineNo = 0;
    for (std::size_t start = 0; start < text.size(); ++lineNo) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start > kMaxGraphLineBytes)
            return head + "line " + std::to_string(lineNo + 1) + " holds " + std::to_string(end - start) +
                   " bytes, limit " + std::to_string(kMaxGraphLineBytes) + ")";
        start = end + 1;
    }
    for (const Node& n : graph.nodes) {
        const std::size_t limit = maxParamLines(n.type);
        // The writer emits one line per entry, so the number of entries is the number of lines the
        // reader will count.
        if (n.params.size() > limit)
            return head + "node " + std::to_string(n.id) + " has " + std::to_string(n.params.size()) +
                   " parameters, limit " + std::to_string(limit) + ")";
    }
    return {};
}

bool writeGraphFile(const std::filesystem::path& path, const Graph& graph, std::string& error) {
    // The text is built once, and the very string that passed the check is the one written.
    const std::string text = writeGraphText(graph);
    if (std::string refusal = graphSaveRefusal(graph, text); !refusal.empty()) {
        error = std::move(refusal);
        return false;
    }
    return platform::writeFileReplacing(path, text, error);
}

} // namespace twk::graph
