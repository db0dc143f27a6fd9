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

// The folder the Start page's node-graph dialog opens in
// (TWK_GRAPH_START_FOLDER); empty: the dialog's own start folder.
const char* graphStartFolder();

// The sign-in web site (TARNWICK_SIGNIN_SITE, on the maker's web domain),
// without a trailing '/': its /register and /forgot-password pages.
const char* signInSiteBase();

// The Export window's FS25 mod folder at start (TWK_DEFAULT_MOD_FOLDER); empty:
// none chosen yet.
const char* defaultModFolder();

} // namespace twk::app
