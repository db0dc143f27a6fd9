/*
 * Turns the words after the command into positional arguments and an option map, reads typed
 * values back out of that map, and prints results or failures. parseArgs runs first and stores
 * text alone; the getters convert on request, so a malformed number is never reported as a parse
 * error. The presence of the "json" option decides the shape and the stream of what the printers
 * write.
 */
#include "cli/Args.h"

#include "core/Json.h"
#include "core/TextUtil.h"
#include "core/TextureJob.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <locale.h>
#include <string_view>

namespace twk::cli {

namespace {

// The options that take no value. One missing from this list would make parseArgs swallow the word
// after it: because "json" is here, "--json a.obj" keeps a.obj positional.
bool isFlag(std::string_view name) {
    static constexpr std::string_view kFlags[] = {"json",         "overwrite", "textures", "no-lods",
                                                  "no-collision", "no-beta",   "favorites"};
    for (std::string_view flag : kFlags) {
        if (name == flag) {
            return true;
        }
    }
    return false;
}

// isspace() of the "C" locale.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Gathers sign and magnitude separately and clamps at the end: "  -12abc" gives negative and 12,
// hence -12.
std::int32_t atolSaturated(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude with a cap just beyond the 32-bit range so that any
    // number of digits saturates instead of overflowing.
    constexpr std::int64_t kCap = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The magnitude is at most 2^32 before this step, so ten times it plus 9 stays near
        // 4.3e10, and testing the cap after the multiplication is early enough.
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kCap) {
            magnitude = kCap;
        }
        ++i;
    }
    // The cap lies beyond both 32-bit limits, so a capped number still saturates: "-99999999999"
    // arrives here as -4294967296 and leaves as -2147483648.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// strtof with the "C" locale: the program never changes its locale, but the
// library may live in a process that does, and a decimal comma must not leak in.
float strtofC(const std::string& text) {
    // Made once, on the first call, and kept until the process ends, since every later call reads
    // through it.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) {
        return 0.0f; // cannot happen for "C"; read nothing rather than a localised number
    }
    return strtof_l(text.c_str(), nullptr, cLocale);
}

} // namespace

std::string Args::getString(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

bool Args::has(const std::string& name) const { return options.find(name) != options.end(); }

// The fallback stands for a missing option only: "--timeout abc" gives 0, not the fallback.
std::int32_t Args::getInt(const std::string& name, std::int32_t fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : atolSaturated(it->second);
}

float Args::getFloat(const std::string& name, float fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : strtofC(it->second);
}

int Args::fail(int code, const std::string& message) const {
    if (has("json")) {
        std::cout << "{\"ok\":false,\"error\":\"" << jsonEscape(message) << "\"}\n" << std::flush;
    } else {
        std::cerr << "error: " << terminalSafe(message) << '\n' << std::flush;
    }
    return code;
}

std::string Args::controlCharacterProblem(std::initializer_list<const char*> names) const {
    for (const char* name : names) {
        const auto it = options.find(name);
        if (it == options.end()) continue;
        for (const char c : it->second) {
            // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative as plain char
            // and would count as control characters.
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7F) return std::string("--") + name + " must not contain control characters";
        }
    }
    return {};
}

Args parseArgs(int argc, const char* const* argv, int first) {
    Args args;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" or a word such as "-x" is positional, so negative numbers can be given as
        // such.
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
            std::string name = arg.substr(2);
            if (isFlag(name)) {
                args.options[name] = "1";
            } else if (i + 1 < argc) {
                // Stepping i here keeps the value from being parsed again. The value may itself
                // start with dashes: "--seed --json" stores "--json" as the seed and leaves json
                // unset.
                args.options[name] = argv[++i];
            } else {
                args.options[name] = "1";
            }
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

bool parseComputeMode(const std::string& text, ComputeMode& mode) {
    static constexpr struct {
        std::string_view name;
        ComputeMode mode;
    } kModes[] = {{"cpu", ComputeMode::Cpu},
                  {"gpu", ComputeMode::Gpu},
                  {"hybrid", ComputeMode::Hybrid},
                  {"auto", ComputeMode::Auto}};
    for (const auto& entry : kModes) {
        if (text == entry.name) {
            mode = entry.mode;
            return true;
        }
    }
    return false;
}

std::string jsonEscape(const std::string& text) {
    // One escaping for every JSON the program writes: the document writer's.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    appendJsonString(quoted, text);
    // appendJsonString encloses the text in quotes; quoted started empty, so they are its first
    // and last characters.
    return quoted.substr(1, quoted.size() - 2);
}

std::string formatG(double value) {
    char buffer[64];
    // With six digits the longest results look like "-1.79769e+308", 13 characters, so the buffer
    // always suffices. to_chars writes no terminating zero, hence the string is built up to
    // result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// An empty list still gives "[]" with --json, but prints nothing as plain text.
void printStringList(const Args& args, const std::vector<std::string>& items) {
    if (args.has("json")) {
        std::string line = "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) {
                line += ',';
            }
            appendJsonString(line, items[i]);
        }
        line += "]\n";
        std::cout << line << std::flush;
        return;
    }
    // Items carry outside text (file and device names): shown terminal-safe, exact in JSON.
    for (const std::string& item : items) {
        std::cout << terminalSafe(item) << '\n';
    }
    std::cout << std::flush;
}

void printBatchProgress(const Args& args, int index, int count, const std::string& name) {
    // The empty name is the batch runner's closing call, which passes index == count and would
    // otherwise print "[4/3]" after three jobs.
    if (args.has("json") || name.empty()) {
        return;
    }
    std::cerr << '[' << (index + 1) << '/' << count << "] " << terminalSafe(name) << '\n' << std::flush;
}

} // namespace twk::cli
