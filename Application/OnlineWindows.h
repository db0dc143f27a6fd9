#pragma once
// The "Account" and "Updates" tabs. Account: who is signed in, the browser
// sign-in with its progress and Cancel, sign-out, the account's web pages and
// the program's version with its update state. Updates: the last check's
// verdict and releases, the download button, "Check again", the two update
// preferences, the colour legend and what the check sends. Both draw only
// while their tab is shown; UI thread, once per frame.

#include "Application/AppState.h"

namespace twk::app {

void accountPanel(AppState& app);
void updatesPanel(AppState& app);

// A filled circle of `radius`, centred `offset` px right of the cursor and
// half a text line down, then an empty item `width` px wide.
void statusDot(float radius, float offset, float width, const ImVec4& colour);

} // namespace twk::app
