#include "cli/Program.h"
#include "platform/EndSignals.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    // Ctrl+C or a kill ends the outside tools of a graph run and removes their folders first.
    twk::platform::installEndSignalCleanup();
    // The readers turn a refused allocation into their own error; anything past them
    // (a report too large to print) still ends as a failed command, not an abort.
    try {
        return twk::cli::runProgramChecked(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("error: not enough memory\n", stderr);
        return 1;
    }
}
