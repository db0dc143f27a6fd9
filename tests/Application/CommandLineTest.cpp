/*
 * Turns argument lists and command line texts into expected results with no window or application
 * running. commandLineText joins the arguments into one line and the other functions search such a
 * line, so the quotes it puts round a value are the ones switchArgument has to take off again.
 * findStartupSwitches gathers flags that startPageMode then weighs against its first argument.
 */
#include "Application/CommandLine.h"

#include <gtest/gtest.h>

namespace twk::app {
namespace {

TEST(DesktopCommandLine, JoinsArgumentsQuotingThoseWithBlanks) {
    const char* argv[] = {"/opt/t/Tarnwick", "--assets", "/tmp/my dir", "--nodes", "a\tb"};
    EXPECT_EQ(commandLineText(5, argv), "/opt/t/Tarnwick --assets \"/tmp/my dir\" --nodes \"a\tb\"");
}

TEST(DesktopCommandLine, SwitchValues) {
    struct Case {
        const char* line;
        const char* prefix;
        const char* value;
    };
    // The prefix carries its trailing space, so a line that ends in a bare --assets finds no match
    // and gives the same empty value as a switch with nothing after it.
    const Case cases[] = {
        {"Tarnwick --assets \"/tmp/my dir\" --nodes", "--assets ", "/tmp/my dir"},
        {"Tarnwick --assets a b", "--assets ", "a"},
        {"Tarnwick --assets \"open quote", "--assets ", "open quote"},
        {"Tarnwick --assets ", "--assets ", ""},
        {"Tarnwick --assets", "--assets ", ""},
        {"Tarnwick --script s.py --assets x", "--script ", "s.py"},
    };
    for (const Case& c : cases) EXPECT_EQ(switchArgument(c.line, c.prefix), c.value) << c.line;
}

TEST(DesktopCommandLine, StartupPreset) {
    EXPECT_EQ(startupPresetName("Tarnwick --preset garage --nodes"), "garage");
    EXPECT_EQ(startupPresetName("Tarnwick --preset modern-barn"), "modern-barn");
    // As the last word the switch has no value and falls back like a line without it.
    EXPECT_EQ(startupPresetName("Tarnwick --nodes --preset"), "empty");
    EXPECT_EQ(startupPresetName("Tarnwick"), "empty");
}

TEST(DesktopCommandLine, SwitchesAndStartPageMode) {
    // A plain substring search: --gpu also matches a longer word.
    const StartupSwitches gpu = findStartupSwitches("Tarnwick --gpu-backend=x");
    EXPECT_TRUE(gpu.gpu);
    EXPECT_FALSE(startPageMode(true, gpu));

    const StartupSwitches autorun = findStartupSwitches("Tarnwick --autorun --example2");
    EXPECT_TRUE(autorun.autorun && autorun.example2);
    EXPECT_TRUE(startPageMode(true, autorun));
    EXPECT_FALSE(startPageMode(false, autorun));

    for (const char* line : {"T --nodes", "T --account", "T --updates", "T --focus", "T --export"})
        EXPECT_FALSE(startPageMode(true, findStartupSwitches(line))) << line;
}

} // namespace
} // namespace twk::app
