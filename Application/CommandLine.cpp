/*
 * Flattens the arguments into one string and answers questions about it by substring search, with
 * no table of known switches. Values are cut out of the text that follows the first match of a
 * prefix, so a prefix has to carry its own trailing blank.
 */
#include "Application/CommandLine.h"

namespace twk::app {

std::string commandLineText(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i > 0) line += ' ';
        if (arg.find_first_of(" \t") != std::string_view::npos) {
            line += '"';
            line += arg;
            line += '"';
        } else {
            line += arg;
        }
    }
    return line;
}

bool hasSwitch(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

std::string switchArgument(std::string_view line, std::string_view prefix) {
    const auto at = line.find(prefix);
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + prefix.size());
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        // Without a closing quote find gives npos, and substr then takes the whole rest. With the
        // prefix "--assets ", the text --assets "C:/My Maps" --gpu yields C:/My Maps.
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string startupPresetName(std::string_view line) {
    const std::string_view prefix = "--preset ";
    // The blank belongs to the prefix, so a line that ends in "--preset" does not match and gives
    // "empty".
    const auto at = line.find(prefix);
    if (at == std::string_view::npos) return "empty";
    const std::string_view rest = line.substr(at + prefix.size());
    return std::string(rest.substr(0, rest.find(' ')));
}

StartupSwitches findStartupSwitches(std::string_view line) {
    StartupSwitches s;
    s.nodes = hasSwitch(line, "--nodes");
    s.autorun = hasSwitch(line, "--autorun");
    s.focus = hasSwitch(line, "--focus");
    s.example2 = hasSwitch(line, "--example2");
    s.account = hasSwitch(line, "--account");
    s.updates = hasSwitch(line, "--updates");
    s.gpu = hasSwitch(line, "--gpu");
    s.exportPanel = hasSwitch(line, "--export");
    return s;
}

bool startPageMode(bool showStart, const StartupSwitches& s) {
    return showStart && !s.nodes && !s.account && !s.updates && !s.focus && !s.gpu && !s.exportPanel;
}

} // namespace twk::app
