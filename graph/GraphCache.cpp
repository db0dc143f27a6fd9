#include "graph/GraphCache.h"

#include <iterator>

namespace twk::graph {
namespace {

// Every mesh list and image of `values`, with its bytes.
template <typename Fn>
void forEachBuffer(const PortValues& values, Fn fn) {
    for (const auto& [port, v] : values) {
        if (v.geometry) fn(v.geometry.get(), meshListBytes(*v.geometry));
        if (v.image) fn(v.image.get(), imageBytes(*v.image));
    }
}

} // namespace

// ---- What results and the cache hold ----------------------------------------------------

namespace detail {

std::uint64_t HeldBuffers::added(const PortValues& values) const {
    std::uint64_t bytes = 0;
    forEachBuffer(values, [&](const void* p, std::uint64_t size) {
        if (!held_.count(p)) bytes += size;
    });
    return bytes;
}

void HeldBuffers::hold(const PortValues& values) {
    forEachBuffer(values, [&](const void* p, std::uint64_t size) {
        auto [it, fresh] = held_.try_emplace(p, Entry{size, 0});
        if (fresh) total_ += size;
        ++it->second.holders;
    });
}

void HeldBuffers::release(const PortValues& values) {
    forEachBuffer(values, [&](const void* p, std::uint64_t) {
        auto it = held_.find(p);
        if (it == held_.end() || --it->second.holders > 0) return;
        total_ -= it->second.bytes;
        held_.erase(it);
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
    ages_.clear();
    held_.clear();
    hits = misses = 0;
}

const PortValues* GraphCache::use(std::uint64_t key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    found->second.run = run_;
    ages_.splice(ages_.end(), ages_, found->second.age);
    return &found->second.outputs;
}

void GraphCache::store(std::uint64_t key, const PortValues& outputs) {
    if (entries_.count(key)) evict(key);
    makeRoom(outputs);
    if (budget_ != 0 && bytes_ + held_.added(outputs) > budget_) return; // does not fit
    held_.hold(outputs);
    ages_.push_back(key);
    entries_.emplace(key, Entry{outputs, run_, std::prev(ages_.end())});
}

void GraphCache::evict(std::uint64_t key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    held_.release(found->second.outputs);
    ages_.erase(found->second.age);
    entries_.erase(found);
}

void GraphCache::makeRoom(const PortValues& more) {
    if (budget_ == 0) return;
    // This run's entries were all used after the others, so they make up the back of ages_.
    while (!ages_.empty() && bytes_ + held_.added(more) > budget_) {
        const std::uint64_t oldest = ages_.front();
        if (entries_.at(oldest).run == run_) return;
        evict(oldest);
    }
}

} // namespace twk::graph
