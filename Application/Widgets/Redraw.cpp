/*
 * Gathers requests for another frame and decides whether a drawn frame has to be presented.
 * Requests made during drawing lower one process-wide limit, which takeWaitLimit returns and
 * resets, so it has to run after the widgets. FrameFilter flattens the draw data into bytes and
 * compares them with those of its previous call, while a second process-wide flag stands for
 * texture changes that those bytes cannot show.
 */
#include "Application/Widgets/Redraw.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace twkui::redraw {

namespace {

double& limit() {
    static double seconds = std::numeric_limits<double>::infinity();
    return seconds;
}

bool& pixelsFlag() {
    static bool changed = false;
    return changed;
}

template <typename T>
void append(std::vector<unsigned char>& out, const T* data, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + count * sizeof(T));
}

// The bytes that decide what a frame shows. Commands are written field by
// field: their padding holds no meaning.
void serialise(const ImDrawData* data, std::vector<unsigned char>& out) {
    out.clear();
    const float display[6] = {data->DisplayPos.x,  data->DisplayPos.y,       data->DisplaySize.x,
                              data->DisplaySize.y, data->FramebufferScale.x, data->FramebufferScale.y};
    append(out, display, 6);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        // The sizes come first, so equal bytes divided differently among the buffers still compare
        // as different.
        const int sizes[3] = {list->CmdBuffer.Size, list->VtxBuffer.Size, list->IdxBuffer.Size};
        append(out, sizes, 3);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            append(out, clip, 4);
            const ImTextureID texture = cmd.TextureId;
            append(out, &texture, 1);
            const unsigned counts[3] = {cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount};
            append(out, counts, 3);
            const ImDrawCallback callback = cmd.UserCallback;
            append(out, &callback, 1);
        }
        append(out, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size));
        append(out, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size));
    }
}

} // namespace

void pixelsChanged() { pixelsFlag() = true; }

bool FrameFilter::needsPresent(const ImDrawData* data, bool force) {
    // Taken before the null check, so the flag is cleared on every path out.
    const bool pixels = std::exchange(pixelsFlag(), false);
    if (!data) return true;
    serialise(data, next_);
    // The sizes must match before memcmp, which reads next_.size() bytes from both buffers.
    const bool same = valid_ && next_.size() == last_.size() &&
                      (next_.empty() || std::memcmp(next_.data(), last_.data(), next_.size()) == 0);
    // The swap leaves the old buffer to be refilled by the next call without a new allocation.
    last_.swap(next_);
    valid_ = true;
    return force || pixels || !same;
}

void keepDrawing() { limit() = 0.0; }

void drawWithin(double seconds) { limit() = std::min(limit(), std::max(seconds, 0.0)); }

double takeWaitLimit(double idle) {
    // With idle 0.5, requests of 0.2 and 1 give 0.2; no request leaves infinity, which gives 0.5.
    const double out = std::clamp(limit(), 0.0, std::max(idle, 0.0));
    limit() = std::numeric_limits<double>::infinity();
    return out;
}

} // namespace twkui::redraw
