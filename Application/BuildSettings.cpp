#include "Application/BuildSettings.h"

#ifndef TWK_DEFAULT_PROJECT_FOLDER
#define TWK_DEFAULT_PROJECT_FOLDER ""
#endif

namespace twk::app {

const char* defaultProjectFolder() { return TWK_DEFAULT_PROJECT_FOLDER; }

} // namespace twk::app
