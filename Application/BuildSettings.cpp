#include "Application/BuildSettings.h"

#ifndef TWK_DEFAULT_PROJECT_FOLDER
#define TWK_DEFAULT_PROJECT_FOLDER ""
#endif
#ifndef TWK_DEFAULT_OUTPUT_FOLDER
#define TWK_DEFAULT_OUTPUT_FOLDER ""
#endif

namespace twk::app {

const char* defaultProjectFolder() { return TWK_DEFAULT_PROJECT_FOLDER; }

const char* defaultOutputFolder() { return TWK_DEFAULT_OUTPUT_FOLDER; }

} // namespace twk::app
