#pragma once
// The result cache that runs share: outputs by cache key within a byte budget, least recently
// used out first; and the count of the buffers that a set of results holds, which the cache and
// each run's budget keep.

#include "core/FlatMap.h"
#include "graph/GraphExecute.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace twk::graph {

namespace detail {

// The mesh lists and images that a set of port values hold, each counted once however many
// of the values share it, with `total` kept at their bytes (meshListBytes, imageBytes).
class HeldBuffers {
public:
    explicit HeldBuffers(std::uint64_t& total) : total_(total) {}
    // The bytes that holding `values` as well would add. `known`, when given, is asked first
    // for each list's or image's bytes (bytesOf), in place of counting them again.
    std::uint64_t added(const PortValues& values, const HeldBuffers* known = nullptr) const;
    void hold(const PortValues& values, const HeldBuffers* known = nullptr);
    void release(const PortValues& values);
    void clear();
    // The bytes counted for a held list or image; null when it is not held.
    const std::uint64_t* bytesOf(const void* buffer) const;

private:
    struct Entry {
        std::uint64_t bytes = 0;
        std::uint64_t holders = 0;
    };
    std::uint64_t& total_;
    FlatHashMap<const void*, Entry> held_;
};

} // namespace detail

// The most bytes of meshes and images that a cache holds unless its owner sets another: 2 GiB.
inline constexpr std::uint64_t kDefaultCacheBudget = std::uint64_t{2} << 30;

// Outputs by cache key, kept across runs by its owner, who may empty it. No lock: one run at
// a time. The entries hold at most byteBudget() bytes of meshes and images, each list or image
// counted once however many entries share it: storing beyond it evicts the least recently used
// entries that the run storing has not used (the last run's entries stay while it runs), and
// an entry that still does not fit is not kept. A run's own budget (RunOptions::resultBudget)
// counts every entry it takes from the cache as a result of its own.
class GraphCache {
public:
    GraphCache() = default;
    GraphCache(const GraphCache&) = delete; // its accounting refers to itself
    GraphCache& operator=(const GraphCache&) = delete;

    std::uint64_t hits = 0;
    std::uint64_t misses = 0;

    // The budget; 0: no limit. Setting a lower one evicts at once, sparing the last run's entries.
    std::uint64_t byteBudget() const { return budget_; }
    void setByteBudget(std::uint64_t bytes);
    // The bytes of meshes and images the entries hold now.
    std::uint64_t bytes() const { return bytes_; }
    std::size_t size() const { return entries_.size(); }
    // Every entry removed, hits and misses 0; the budget stays.
    void clear();

    // For the run: begins the next run; the outputs stored under `key` (null when none), which
    // then count as used by this run and most recently used (the pointer is valid until the
    // next store or clear); keeps `outputs` under `key`.
    // `nodes`: how many entries the run may store, room for which is made at once.
    void beginRun(std::size_t nodes = 0);
    const PortValues* use(std::uint64_t key);
    // `known`: the run's own count of the outputs' buffers, if it has one (see HeldBuffers).
    void store(std::uint64_t key, const PortValues& outputs, const detail::HeldBuffers* known = nullptr);

private:
    // The entries in the order of their last use form a list through their keys.
    struct Entry {
        PortValues outputs;
        std::uint64_t run = 0;   // the run that last used it
        std::uint64_t older = 0; // the key of the entry used just before, when hasOlder
        std::uint64_t newer = 0; // and just after, when hasNewer
        bool hasOlder = false;
        bool hasNewer = false;
    };
    void evict(std::uint64_t key);
    // Evicts from the least recently used end until `more` bytes fit, sparing this run's entries.
    void makeRoom(const PortValues& more);
    // Takes the entry out of the age list; puts it at its most recently used end.
    void unlink(Entry& entry);
    void linkNewest(std::uint64_t key, Entry& entry);

    // The entries by key: a small table of positions into a dense list, so that the table's
    // slots, used or not, stay small while each entry holds its values in place. Removing one
    // moves the last entry into its place.
    class Entries {
    public:
        std::size_t size() const { return list_.size(); }
        bool empty() const { return list_.empty(); }
        void reserve(std::size_t n) {
            at_.reserve(n);
            list_.reserve(n);
        }
        void clear() {
            at_.clear();
            list_.clear();
        }
        Entry* find(std::uint64_t key) {
            const std::uint32_t* at = at_.find(key);
            return at ? &list_[*at].entry : nullptr;
        }
        bool contains(std::uint64_t key) const { return at_.contains(key); }
        // The entry of key, made empty when missing; true when made.
        std::pair<Entry*, bool> try_emplace(std::uint64_t key) {
            const auto [at, made] = at_.try_emplace(key, static_cast<std::uint32_t>(list_.size()));
            if (made) list_.push_back(Keyed{key, Entry{}});
            return {&list_[*at].entry, made};
        }
        void erase(std::uint64_t key) {
            const std::uint32_t* at = at_.find(key);
            if (!at) return;
            const std::uint32_t place = *at;
            if (place + 1 != list_.size()) {
                list_[place] = std::move(list_.back());
                *at_.find(list_[place].key) = place;
            }
            list_.pop_back();
            at_.erase(key);
        }

    private:
        struct Keyed {
            std::uint64_t key = 0;
            Entry entry;
        };
        FlatHashMap<std::uint64_t, std::uint32_t> at_;
        std::vector<Keyed> list_;
    };
    Entries entries_;
    std::uint64_t oldest_ = 0; // the ends of the age list, while there are entries
    std::uint64_t newest_ = 0;
    std::uint64_t budget_ = kDefaultCacheBudget;
    std::uint64_t run_ = 0;
    std::uint64_t bytes_ = 0;
    detail::HeldBuffers held_{bytes_};
};

} // namespace twk::graph
