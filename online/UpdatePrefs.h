#pragma once
// The two update preferences, kept in the settings file (io/Settings.h) beside every
// other module's keys: "checkUpdates" (check at start-up) and "includeBeta".

namespace twk {

struct UpdatePrefs {
    bool checkUpdates = true;
    bool includeBeta = true;
};

// The stored preferences; a missing key or one that is not a boolean gives true.
// Takes the settings lock for the read.
UpdatePrefs loadUpdatePrefs();

// Reads the settings file, sets both keys (in place, or appended) keeping every other
// key, and writes it; true when the write succeeded. The read and the write each take
// the settings lock; a save by another module between them is not otherwise guarded.
bool saveUpdatePrefs(const UpdatePrefs& prefs);

} // namespace twk
