#include "Application/DesktopMain.h"

int main(int argc, char** argv) { return twk::app::desktopMain(argc, argv); }
