#pragma once
// The main menu bar (File, Edit, View, Help, then the account button and the
// version badge at its right end) and the global shortcuts that give the same
// commands on the keyboard. A shortcut text in a menu is only shown; the keys
// are handled by handleGlobalShortcuts. UI thread only.
//
//   Ctrl+N / Ctrl+O / Ctrl+S / Ctrl+Shift+S   new, open, save, save as
//   Ctrl+1 / Ctrl+2 / Ctrl+3, F11             panel groups, focus mode
//   Ctrl+Z, Ctrl+Y or Ctrl+Shift+Z            undo, redo (not while the Node Editor has the keys)
//   Ctrl+D, Delete or Backspace               duplicate, delete the selected part
//   W / E / R, Escape, Home                   move / rotate / scale, deselect, reset camera

#include "Application/AppState.h"
#include "online/AccountSession.h"
#include "online/UpdateCheck.h"

#include <imgui.h>

#include <string>

namespace twk::app {

// ---- Menu bar ----

// Draws the whole main menu bar. Sets `quit` when File > Exit was confirmed
// (confirmQuit).
void drawMainMenuBar(AppState& app, bool& quit);

// The account button's label: the profile's display name when signed in with
// one, "Account" when signed in without, "Sign in" when signed out; a label of
// more than 18 characters shows its first 17 and "...".
std::string accountLabel(bool signedIn, const twk::AccountProfile& profile);

// The badge dot's colour for an update level: green up to date, amber an
// update or beta, red an important update, grey not checked or failed.
ImU32 updateDotColour(twk::UpdateLevel level);

// The badge's tooltip: "Update status not checked yet" before a finished check
// while the level is unknown, else the last status's headline; then
// "\nClick for details".
std::string updateBadgeTooltip(bool updateChecked, const twk::UpdateStatus& status);

// ---- Shortcuts ----

enum class Shortcut {
    None,
    SaveAs,
    Save,
    Open,
    New,
    LeftPanels,
    RightPanels,
    BottomPanels,
    FocusMode,
    Undo,
    Redo,
    Duplicate,
    Delete,
    Move,
    Rotate,
    Scale,
    Deselect,
    ResetCamera
};

// The first rule that this frame's keys match (pressed this frame, repeats
// ignored): nothing while a text field takes text input; Ctrl+S (with Shift:
// Save As), Ctrl+O, Ctrl+N, Ctrl+1/2/3, F11; then nothing while the Node
// Editor has the keyboard focus; Ctrl+Z without Shift, Ctrl+Y or
// Ctrl+Shift+Z, Ctrl+D, Delete or Backspace, W / E / R without Ctrl, Escape,
// Home.
Shortcut matchGlobalShortcut(bool nodeEditorFocused);

// Runs the command of a shortcut.
void runShortcut(AppState& app, Shortcut shortcut);

// The frame loop's step: runShortcut(matchGlobalShortcut(...)) with the Node
// Editor's focus.
void handleGlobalShortcuts(AppState& app);

} // namespace twk::app
