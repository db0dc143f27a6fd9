/*
 * Runs short shell scripts as child processes and compares what arrives on their output pipe, with
 * standard error discarded or kept and with or without the tree guard. A helper starts the child,
 * empties the pipe while waiting for the end, and returns the collected text for the test to
 * compare.
 */
#include "platform/Process.h"

#include "tests/support/Processes.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using twk::platform::ChildProcess;
using twk::platform::SpawnFailure;
using twk::platform::SpawnOptions;

// Runs `sh -c script` to its end and returns what its pipe carried.
std::string pipeOf(const std::string& script, bool discardErrors, bool guardTree) {
    SpawnOptions options;
    options.exe = "/bin/sh";
    options.args = {"-c", script};
    options.env = {"PATH=/usr/bin:/bin"};
    if (const std::string mark = twk::test::testRunMark(); !mark.empty()) options.env.push_back(mark);
    options.discardErrors = discardErrors;
    options.guardTree = guardTree;
    ChildProcess child;
    EXPECT_EQ(child.spawn(options).failure, SpawnFailure::none);
    std::string output;
    char buffer[256];
    const auto drain = [&] {
        while (const std::size_t n = twk::platform::readSome(child.outputFd(), buffer, sizeof buffer))
            output.append(buffer, n);
    };
    EXPECT_TRUE(twk::test::waitUntil([&] {
        const bool ended = child.waitOutputOrExit(50);
        // Emptying the pipe on each round keeps a talkative child from blocking on a full pipe and
        // never ending.
        drain();
        return ended;
    }));
    drain();
    return output;
}

// ---- Standard error ----

TEST(ChildProcess, DiscardedErrorsLeaveTheAnswerAloneWithAndWithoutATreeGuard) {
    for (const bool guard : {false, true}) {
        SCOPED_TRACE(guard ? "tree guard" : "plain");
        EXPECT_EQ(pipeOf("echo warning >&2; echo answer", true, guard), "answer\n");
        // Kept errors share the pipe with the answer, in the order the shell wrote them.
        EXPECT_EQ(pipeOf("echo warning >&2; echo answer", false, guard), "warning\nanswer\n");
    }
}

} // namespace
