/*
 * Moves the two flags between a plain struct and the shared settings JSON; nothing is cached, so
 * loading and saving both begin by reading the stored settings afresh.
 */
#include "online/UpdatePrefs.h"

#include "io/Settings.h"

namespace twk {

UpdatePrefs loadUpdatePrefs() {
    const JsonValue settings = loadSettingsJson();
    UpdatePrefs prefs;
    prefs.checkUpdates = settings.getBool("checkUpdates", true);
    prefs.includeBeta = settings.getBool("includeBeta", true);
    return prefs;
}

bool saveUpdatePrefs(const UpdatePrefs& prefs) {
    JsonValue settings = loadSettingsJson();
    settings.set("checkUpdates", prefs.checkUpdates).set("includeBeta", prefs.includeBeta);
    return saveSettingsJson(settings);
}

} // namespace twk
