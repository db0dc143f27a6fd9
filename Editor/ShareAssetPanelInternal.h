#pragma once
// The Share asset window's task handles, and what the tests see of them.

#include "Application/Widgets/TaskState.h"
#include "Editor/ShareAssetPanel.h"

#include <cstddef>

namespace twkui::detail {

struct ShareAssetPanelProbe {
    // The task has ended and its result waits to be taken.
    static bool uploadEnded(const ShareAssetPanel& p) { return p.uploadTask_.ended(); }
    static bool consentEnded(const ShareAssetPanel& p) { return p.consentTask_.ended(); }
    static bool listEnded(const ShareAssetPanel& p) { return p.liveList_ != nullptr && p.liveList_->ended(); }
    // Superseded listings not yet ended (or ended since the last pollTasks).
    static std::size_t abandonedListings(const ShareAssetPanel& p) {
        return p.lists_.size() - (p.liveList_ != nullptr ? 1 : 0);
    }
    // The stop requests of the upload and of the permission request.
    static bool uploadCancelled(const ShareAssetPanel& p) { return p.uploadTask_.cancelRequested(); }
    static bool consentCancelled(const ShareAssetPanel& p) { return p.consentTask_.cancelRequested(); }
};

} // namespace twkui::detail
