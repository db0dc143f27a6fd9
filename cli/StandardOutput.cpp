#include "cli/Program.h"

#include "platform/FdStreamBuffer.h"

#include <iostream>

namespace twk::cli {

int runProgramChecked(int argc, const char* const* argv) {
    // Standard output through a buffer that keeps the reason of a failed write: a
    // full disk is a failure of the command, not a silent success.
    platform::FdStreamBuffer out(1);
    std::streambuf* const previous = std::cout.rdbuf(&out);
    int code = runProgram(argc, argv);
    std::cout.flush();
    std::cout.rdbuf(previous);
    std::cout.clear();
    if (out.failed()) {
        std::cerr << "error: cannot write to standard output: " << out.reason() << '\n' << std::flush;
        code = 1;
    }
    return code;
}

} // namespace twk::cli
