#pragma once
// The command line of Tarnwick.CLI after the command word, and the few printers
// that fix how the program talks: results on standard output, problems on
// standard error, and with --json one JSON document on standard output.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace twk {
enum class ComputeMode : std::int32_t;
}

namespace twk::cli {

// The parsed arguments: positional ones in order, and options by name (the
// argument without its leading "--"), one value per name, "1" for flags.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    // ---- Getters ----

    // The option's text, or fallback when the option was not given.
    std::string getString(const std::string& name, const std::string& fallback) const;

    // True when the option was given, whatever its value.
    bool has(const std::string& name) const;

    // The option read like atol: leading white space, an optional sign and the
    // leading decimal digits; anything after them is ignored, no digits gives 0,
    // and values outside the 32-bit range saturate. fallback when not given.
    std::int32_t getInt(const std::string& name, std::int32_t fallback) const;

    // The option read like strtof in the "C" locale, whatever the process locale:
    // the longest leading decimal or hexadecimal number, infinity or NaN after
    // white space; 0 when there is none. fallback when not given.
    float getFloat(const std::string& name, float fallback) const;

    // ---- Reporting ----

    // Prints message as a failure and returns code, so a handler can return it
    // directly: with --json {"ok":false,"error":"..."} on standard output, else
    // "error: " + message on standard error, made terminal-safe (twk::terminalSafe:
    // messages carry file names and contents).
    int fail(int code, const std::string& message) const;

    // "--<name> must not contain control characters" for the first of `names` given
    // with a byte below 0x20 or 0x7F in its value (the text goes into file names or
    // the lines of files); empty when none has one.
    std::string controlCharacterProblem(std::initializer_list<const char*> names) const;
};

// ---- Parsing ----

// Parses argv[first..argc-1]. An argument of two or more characters starting
// with "--" is an option; a flag (json overwrite textures no-lods no-collision
// no-beta favorites) is "1", any other option takes the next argument whatever
// it is, or "1" when it is last. No splitting at "="; the last occurrence wins.
// Everything else is positional. Never fails; argv must hold argc entries.
Args parseArgs(int argc, const char* const* argv, int first);

// Fills mode for exactly "cpu", "gpu", "hybrid" or "auto" and returns true;
// any other text returns false and leaves mode alone.
bool parseComputeMode(const std::string& text, ComputeMode& mode);

// ---- Output ----

// The text as the inside of a JSON string (no quotes): \" \\ \t \n \r and other
// bytes below 0x20 as \u00xx, everything else unchanged. Safe on any bytes.
std::string jsonEscape(const std::string& text);

// A floating-point value as printf's "%g" writes it (6 significant digits),
// without the process locale.
std::string formatG(double value);

// One line per string, or with --json one JSON array of strings on one line.
void printStringList(const Args& args, const std::vector<std::string>& items);

// Batch progress: "[index+1/count] name" on standard error, unless --json is
// given or name is empty.
void printBatchProgress(const Args& args, int index, int count, const std::string& name);

} // namespace twk::cli
