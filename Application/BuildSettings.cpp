/*
 * Turns build-time macros into C strings behind plain functions, so only this source has to be
 * compiled with them. The four folder macros fall back to an empty string, while a missing sign-in
 * site stops the build with an error.
 */
#include "Application/BuildSettings.h"

#ifndef TWK_DEFAULT_PROJECT_FOLDER
#define TWK_DEFAULT_PROJECT_FOLDER ""
#endif
#ifndef TWK_DEFAULT_OUTPUT_FOLDER
#define TWK_DEFAULT_OUTPUT_FOLDER ""
#endif
#ifndef TWK_GRAPH_START_FOLDER
#define TWK_GRAPH_START_FOLDER ""
#endif
#ifndef TWK_SIGNIN_SITE
#error "TWK_SIGNIN_SITE comes from the build setting TARNWICK_SIGNIN_SITE"
#endif
#ifndef TWK_DEFAULT_MOD_FOLDER
#define TWK_DEFAULT_MOD_FOLDER ""
#endif

namespace twk::app {

const char* defaultProjectFolder() { return TWK_DEFAULT_PROJECT_FOLDER; }

const char* defaultOutputFolder() { return TWK_DEFAULT_OUTPUT_FOLDER; }

const char* graphStartFolder() { return TWK_GRAPH_START_FOLDER; }

const char* signInSiteBase() { return TWK_SIGNIN_SITE; }

const char* defaultModFolder() { return TWK_DEFAULT_MOD_FOLDER; }

} // namespace twk::app
