/*
 * Keeps one table of compute backends and the index of the current one, and checks requests before
 * they reach a backend's hooks. Selecting and reading first run a deferred start step through
 * runPendingStart, then take the registry mutex. The step runs under startMutex and its
 * registrations take the other mutex, so the locks nest in that order only. registerBackend does
 * not trigger the step, and the two validity checks touch no registry state.
 */
#include "core/compute/ComputeBackend.h"

#include "core/compute/ComputeBackendInternal.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

namespace twk {

namespace {

// A deque keeps every record at its address while others are appended.
struct Registry {
    std::mutex mutex;
    std::deque<ComputeBackend> records;
    // An index, so it survives a re-registration, which keeps the record's place. It may point
    // past the end while the list is empty.
    std::size_t selected = 0;

    // The deferred start step: taken and run under startMutex, so that every reader
    // waits until it has finished. pending is read first without the lock.
    std::mutex startMutex;
    std::function<void()> start;
    std::atomic<bool> pending{false};
};

// Built on the first call, so code that registers during static initialisation finds a ready
// registry.
Registry& registry() {
    static Registry r;
    return r;
}

// True on the thread that runs the start step: its own registrations and any reading
// it does must not wait for itself.
thread_local bool tStarting = false;

void runPendingStart(Registry& r) {
    // The acquire pairs with the release store below: a thread that sees false also sees what the
    // step wrote.
    if (!r.pending.load(std::memory_order_acquire) || tStarting) return;
    std::lock_guard<std::mutex> lock(r.startMutex);
    // Another thread may have run the step while this one waited for the lock.
    if (!r.pending.load(std::memory_order_relaxed)) return;
    // Taken out before the call, so it cannot run twice. If it throws, pending stays true and the
    // next caller finds no step and only clears the flag.
    std::function<void()> start = std::move(r.start);
    r.start = nullptr;
    struct Starting {
        Starting() { tStarting = true; }
        ~Starting() { tStarting = false; }
    } starting;
    if (start) start();
    r.pending.store(false, std::memory_order_release);
}

} // namespace

// An empty function drops a waiting step. Must not be called from within the step, which runs with
// startMutex held.
void deferBackendStart(std::function<void()> start) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.startMutex);
    r.start = std::move(start);
    r.pending.store(static_cast<bool>(r.start), std::memory_order_release);
}

void runDeferredBackendStart() { runPendingStart(registry()); }

void registerBackend(const ComputeBackend& backend) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (ComputeBackend& rec : r.records) {
        // Fields are overwritten in place, so pointers already handed out show the new values.
        if (rec.id == backend.id) {
            rec.name = backend.name;
            rec.vendor = backend.vendor;
            rec.memoryBytes = backend.memoryBytes;
            rec.software = backend.software;
            rec.textureRows = backend.textureRows;
            rec.normalMap = backend.normalMap;
            return;
        }
    }
    r.records.push_back(backend);
}

bool selectBackend(const std::string& id) {
    Registry& r = registry();
    runPendingStart(r);
    std::lock_guard<std::mutex> lock(r.mutex);
    for (std::size_t i = 0; i < r.records.size(); ++i) {
        if (r.records[i].id == id) {
            r.selected = i;
            return true;
        }
    }
    return false;
}

std::vector<const ComputeBackend*> listBackends() {
    Registry& r = registry();
    runPendingStart(r);
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<const ComputeBackend*> out;
    out.reserve(r.records.size());
    for (const ComputeBackend& rec : r.records) out.push_back(&rec);
    return out;
}

const ComputeBackend* currentBackend() {
    Registry& r = registry();
    runPendingStart(r);
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.selected < r.records.size() ? &r.records[r.selected] : nullptr;
}

std::optional<ComputeBackend> currentBackendSnapshot() {
    Registry& r = registry();
    runPendingStart(r);
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.selected >= r.records.size()) return std::nullopt;
    return r.records[r.selected];
}

namespace detail {

void resetBackendRegistry() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.startMutex);
        r.start = nullptr;
        r.pending.store(false);
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    r.records.clear();
    r.selected = 0;
}

} // namespace detail

bool textureRowsRequestValid(const TextureParams& params, const Image& image, std::int32_t y0, std::int32_t y1,
                             noise::Palette& palette) {
    // isValid is tested first, so the size is computed only for an accepted resolution. y0 and y1
    // are not compared with each other: an empty or reversed range passes.
    const std::int32_t n = params.resolution;
    return params.isValid(palette) && image.width == n && image.height == n &&
           image.pixels.size() == static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4u && y0 >= 0 &&
           y0 <= n && y1 >= 0 && y1 <= n;
}

bool normalMapSourceValid(const Image& source, std::string& error) {
    // Tested first, so a 0 x 0 image without pixels reports "empty image" and not "invalid image".
    if (source.pixels.empty()) {
        error = "empty image";
        return false;
    }
    // A backend uploads and reads width x height words: any other size would read past the pixels.
    if (source.width <= 0 || source.height <= 0 ||
        source.pixels.size() != static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height) * 4u) {
        error = "invalid image";
        return false;
    }
    return true;
}

} // namespace twk
