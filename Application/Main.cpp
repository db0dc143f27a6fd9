#include "Application/DesktopMain.h"
#include "platform/EndSignals.h"

int main(int argc, char** argv) {
    // A kill ends the outside tools of a graph run and removes their folders first.
    twk::platform::installEndSignalCleanup();
    return twk::app::desktopMain(argc, argv);
}
