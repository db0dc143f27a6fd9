#include "Application/DesktopMain.h"
#include "platform/EndSignals.h"
#include "platform/Window.h"

int main(int argc, char** argv) {
    // SIGTERM, SIGINT and SIGHUP ask to close from the first instant, as the window's
    // close button does. Underneath, for the shutdown's last steps once the window is
    // gone: a kill ends the outside tools of a graph run and removes their folders first.
    twk::platform::catchCloseSignals(twk::platform::installEndSignalCleanup);
    return twk::app::desktopMain(argc, argv);
}
