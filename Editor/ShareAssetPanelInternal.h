#pragma once
// The Share asset window's task handles, and what the tests see of them.

#include "Application/Widgets/TaskState.h"
#include "Editor/ShareAssetPanel.h"

#include <chrono>
#include <cstddef>
#include <future>

namespace twkui::detail {

struct ShareAssetPanelProbe {
    template <typename T>
    static bool ended(const std::future<T>& task) {
        return taskEnded(task);
    }
    // The task has ended and its result waits to be taken.
    static bool uploadEnded(const ShareAssetPanel& p) { return ended(p.uploadTask_); }
    static bool consentEnded(const ShareAssetPanel& p) { return ended(p.consentTask_); }
    static bool listEnded(const ShareAssetPanel& p) { return ended(p.listTask_); }
    // Superseded listings not yet ended (or ended since the last pollTasks).
    static std::size_t abandonedListings(const ShareAssetPanel& p) { return p.abandonedLists_.size(); }
};

} // namespace twkui::detail
