#pragma once
// Settings of the build whose values are left to whoever builds the program
// (CMake cache strings), empty by default.

namespace twk::app {

// The folder the project dialogs open in (TWK_DEFAULT_PROJECT_FOLDER); empty:
// the dialog's own start folder.
const char* defaultProjectFolder();

// The Generator's and Export's output folder at start (TWK_DEFAULT_OUTPUT_FOLDER);
// empty: none chosen yet.
const char* defaultOutputFolder();

} // namespace twk::app
