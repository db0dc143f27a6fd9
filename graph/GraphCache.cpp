#include "graph/GraphCache.h"

namespace twk::graph {
namespace {

// Every mesh list and image of `values`, with a call that counts its bytes (meshListBytes or
// imageBytes): a walk over every mesh, made only where the count is needed.
template <typename Fn>
void forEachBuffer(const PortValues& values, Fn fn) {
    for (const auto& [port, v] : values) {
        if (v.geometry) fn(v.geometry.get(), [&v] { return meshListBytes(*v.geometry); });
        if (v.image) fn(v.image.get(), [&v] { return imageBytes(*v.image); });
    }
}

} // namespace

// ---- What results and the cache hold ----------------------------------------------------

namespace detail {

std::uint64_t HeldBuffers::added(const PortValues& values) const {
    std::uint64_t bytes = 0;
    forEachBuffer(values, [&](const void* p, auto size) {
        if (!held_.contains(p)) bytes += size();
    });
    return bytes;
}

void HeldBuffers::hold(const PortValues& values) {
    forEachBuffer(values, [&](const void* p, auto size) {
        auto [entry, fresh] = held_.try_emplace(p);
        if (fresh) {
            entry->bytes = size();
            total_ += entry->bytes;
        }
        ++entry->holders;
    });
}

void HeldBuffers::release(const PortValues& values) {
    forEachBuffer(values, [&](const void* p, auto) {
        Entry* entry = held_.find(p);
        if (!entry || --entry->holders > 0) return;
        total_ -= entry->bytes;
        held_.erase(p);
    });
}

void HeldBuffers::clear() {
    held_.clear();
    total_ = 0;
}

} // namespace detail

void GraphCache::setByteBudget(std::uint64_t bytes) {
    budget_ = bytes;
    makeRoom(PortValues{});
}

void GraphCache::clear() {
    entries_.clear();
    held_.clear();
    hits = misses = 0;
}

void GraphCache::unlink(Entry& entry) {
    if (entry.hasOlder) {
        Entry& older = *entries_.find(entry.older);
        older.hasNewer = entry.hasNewer;
        older.newer = entry.newer;
    } else {
        oldest_ = entry.newer;
    }
    if (entry.hasNewer) {
        Entry& newer = *entries_.find(entry.newer);
        newer.hasOlder = entry.hasOlder;
        newer.older = entry.older;
    } else {
        newest_ = entry.older;
    }
    entry.hasOlder = entry.hasNewer = false;
}

void GraphCache::linkNewest(std::uint64_t key, Entry& entry) {
    // The entry is the only one, or newest_ names another that is in the list.
    entry.hasOlder = entries_.size() > 1;
    entry.older = newest_;
    entry.hasNewer = false;
    if (entry.hasOlder) {
        Entry& before = *entries_.find(newest_);
        before.hasNewer = true;
        before.newer = key;
    } else {
        oldest_ = key;
    }
    newest_ = key;
}

const PortValues* GraphCache::use(std::uint64_t key) {
    Entry* found = entries_.find(key);
    if (!found) return nullptr;
    found->run = run_;
    if (newest_ != key) {
        unlink(*found);
        linkNewest(key, *found);
    }
    return &found->outputs;
}

void GraphCache::store(std::uint64_t key, const PortValues& outputs) {
    if (entries_.contains(key)) evict(key);
    makeRoom(outputs);
    if (budget_ != 0 && bytes_ + held_.added(outputs) > budget_) return; // does not fit
    held_.hold(outputs);
    Entry& entry = *entries_.try_emplace(key).first;
    entry.outputs = outputs;
    entry.run = run_;
    linkNewest(key, entry);
}

void GraphCache::evict(std::uint64_t key) {
    Entry* found = entries_.find(key);
    if (!found) return;
    held_.release(found->outputs);
    unlink(*found);
    entries_.erase(key);
}

void GraphCache::makeRoom(const PortValues& more) {
    if (budget_ == 0) return;
    // This run's entries were all used after the others, so they make up the newest end.
    while (!entries_.empty() && bytes_ + held_.added(more) > budget_) {
        if (entries_.find(oldest_)->run == run_) return;
        evict(oldest_);
    }
}

} // namespace twk::graph
