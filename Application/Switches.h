#pragma once
// The desktop program's start-up switches. Apart from --preset (read at
// start-up), each acts once, on a fixed frame of the frame loop, so that the
// windows it touches already exist and are docked:
//
//   start-page mode          11 without a saved layout, else 0
//   --nodes                  2     focus "Node Editor"
//   --account / --updates    3     focus "Account" / "Updates"
//   --gpu or --export        3     focus "Viewport"
//   --export / --gpu         11    keyboard focus to "Export" / "GPU"
//   --extensions / --share   5     open the window
//   --assets FOLDER          5     show the folder in "Asset Browser"
//   --script FILE            5     open the file in "Script Editor"
//   --ramp                   5, 13 sunset ramp and contrast curve; focus "Texture"
//   --filedialog             7     "Open project" dialog; logs "picked <path>"
//   --autorun                9     run the node graph
//   (no focus switch)        3     focus "Start" when its tab is shown
//   --example2               1     load the third built-in graph
//   --focus                  199, 599  focus mode on, then off
//
// Actions due on one frame run in this order.

#include "Application/CommandLine.h"

#include <string>

namespace twk::app {

struct SwitchPlan {
    std::string line;      // the whole command line
    StartupSwitches found; // searched once, before the first frame
    bool startPageMode = false;
    int startPageFrame = 0; // 11 without a saved layout, else 0
};

// `savedLayout`: the layout text was not empty before the first frame.
SwitchPlan planSwitches(std::string line, bool showStart, bool savedLayout);

// The last frame on which an action may be due: 599 with --focus, else 13.
// The frame loop does not wait for input before then.
int lastSwitchFrame(const SwitchPlan& plan);

// Runs the actions due on `frame`. The actions on a tool panel (--example2,
// --assets, --script, --autorun) reach it through toolPanels(); without the
// panel only the flag or focus part of the switch acts.
void runSwitchActions(const SwitchPlan& plan, int frame);

} // namespace twk::app
