#include "cli/Program.h"

int main(int argc, char** argv) {
    return twk::cli::runProgramChecked(argc, argv);
}
