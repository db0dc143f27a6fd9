#include "cli/Program.h"

int main(int argc, char** argv) {
    return twk::cli::runProgram(argc, argv);
}
