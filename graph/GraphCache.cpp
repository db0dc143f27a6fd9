#include "graph/GraphCache.h"

namespace twk::graph {
namespace {

// Every mesh list and image of `values`, with a call that counts its bytes (meshListBytes or
// imageBytes): a walk over every mesh, made only where the count is needed and `known` does
// not hold it already.
template <typename Fn>
void forEachBuffer(const PortValues& values, const detail::HeldBuffers* known, Fn fn) {
    for (const auto& [port, v] : values) {
        const auto bytes = [&](const void* p, auto count) {
            const std::uint64_t* counted = known ? known->bytesOf(p) : nullptr;
            return counted ? *counted : count();
        };
        if (v.geometry)
            fn(v.geometry.get(), [&] { return bytes(v.geometry.get(), [&v] { return meshListBytes(*v.geometry); }); });
        if (v.image) fn(v.image.get(), [&] { return bytes(v.image.get(), [&v] { return imageBytes(*v.image); }); });
    }
}

} // namespace

// ---- What results and the cache hold ----------------------------------------------------

namespace detail {

std::uint64_t HeldBuffers::added(const PortValues& values, const HeldBuffers* known) const {
    std::uint64_t bytes = 0;
    forEachBuffer(values, known, [&](const void* p, auto size) {
        if (!held_.contains(p)) bytes += size();
    });
    return bytes;
}

void HeldBuffers::hold(const PortValues& values, const HeldBuffers* known) {
    forEachBuffer(values, known, [&](const void* p, auto size) {
        auto [entry, fresh] = held_.try_emplace(p);
        if (fresh) {
            entry->bytes = size();
            total_ += entry->bytes;
        }
        ++entry->holders;
    });
}

void HeldBuffers::release(const PortValues& values) {
    forEachBuffer(values, nullptr, [&](const void* p, auto) {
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

const std::uint64_t* HeldBuffers::bytesOf(const void* buffer) const {
    const Entry* entry = held_.find(buffer);
    return entry ? &entry->bytes : nullptr;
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

void GraphCache::beginRun(std::size_t nodes) {
    ++run_;
    entries_.reserve(entries_.size() + nodes);
}

void GraphCache::store(std::uint64_t key, const PortValues& outputs, const detail::HeldBuffers* known) {
    if (entries_.contains(key)) evict(key);
    if (budget_ != 0) {
        // Evicts from the least recently used end until the outputs fit, sparing this run's entries.
        std::uint64_t more = held_.added(outputs, known);
        while (!entries_.empty() && bytes_ + more > budget_ && entries_.find(oldest_)->run != run_) {
            evict(oldest_);
            more = held_.added(outputs, known);
        }
        if (bytes_ + more > budget_) return; // does not fit
    }
    held_.hold(outputs, known);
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
