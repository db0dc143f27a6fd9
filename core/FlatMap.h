#pragma once
// Two maps in contiguous storage, for the many small maps and id tables of a graph run and a
// file read, where a node allocation per entry cost more than the work:
//   FlatMap       ordered by key, a sorted vector: the interface of std::map that the tree
//                 uses, iteration in key order. Inserting in the middle moves the later
//                 entries, and any insertion moves every entry: hold no reference or iterator
//                 across one. Its storage may be an InlineVector, for the maps that mostly hold
//                 one or two entries and are made by the thousand.
//   InlineVector  a vector whose first N elements live inside it: no allocation until it
//                 grows past them. Moving it moves those elements, so a reference into it
//                 does not survive a move of the vector (as it would a std::vector's).
//   FlatHashMap   unordered, integer or pointer keys, open addressing with linear probing in
//                 one array; find and insert O(1) on average, erase moves no other entry's
//                 value out of place but may move entries within the array (pointers to
//                 values stay valid only until the next insertion or erase).
//   IdIndex       32-bit ids to 32-bit indices: a plain array for the ids from 0 up to a few
//                 times the expected count (the usual 1, 2, 3, ... are then read in order, with
//                 no hash to scatter them over memory), a FlatHashMap for any other id.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace twk {

// ---- InlineVector ----

// The part of std::vector's interface that FlatMap uses. T's moves must not throw.
template <class T, std::size_t N>
class InlineVector {
    static_assert(N > 0 && std::is_nothrow_move_constructible_v<T>);

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    InlineVector() noexcept {}
    InlineVector(const InlineVector& other) : InlineVector() { append(other); }
    InlineVector(InlineVector&& other) noexcept : InlineVector() { take(other); }
    InlineVector& operator=(const InlineVector& other) {
        if (this != &other) {
            clear();
            append(other);
        }
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this != &other) {
            clear();
            freeHeap();
            take(other);
        }
        return *this;
    }
    ~InlineVector() {
        clear();
        freeHeap();
    }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    const_iterator cbegin() const noexcept { return data_; }
    const_iterator cend() const noexcept { return data_ + size_; }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    bool empty() const noexcept { return size_ == 0; }
    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    T& operator[](size_type i) { return data_[i]; }
    const T& operator[](size_type i) const { return data_[i]; }

    void clear() noexcept {
        std::destroy(begin(), end());
        size_ = 0;
    }
    void reserve(size_type n) {
        if (n > capacity_) moveTo(n);
    }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (size_ < capacity_) {
            ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
        } else {
            // The new element first: args may refer to an element of this vector.
            const size_type capacity = capacity_ * 2;
            T* fresh = std::allocator<T>().allocate(capacity);
            try {
                ::new (static_cast<void*>(fresh + size_)) T(std::forward<Args>(args)...);
            } catch (...) {
                std::allocator<T>().deallocate(fresh, capacity);
                throw;
            }
            adopt(fresh, capacity);
        }
        return data_[size_++];
    }
    template <class... Args>
    iterator emplace(const_iterator at, Args&&... args) {
        const auto index = static_cast<size_type>(at - begin());
        emplace_back(std::forward<Args>(args)...);
        std::rotate(begin() + index, end() - 1, end());
        return begin() + index;
    }
    iterator erase(const_iterator at) {
        const iterator it = begin() + (at - begin());
        std::move(it + 1, end(), it);
        std::destroy_at(data_ + --size_);
        return it;
    }

    friend bool operator==(const InlineVector& a, const InlineVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    T* local() noexcept { return reinterpret_cast<T*>(local_); }
    bool onHeap() const noexcept { return capacity_ > N; }
    void freeHeap() noexcept {
        if (onHeap()) std::allocator<T>().deallocate(data_, capacity_);
        data_ = local();
        capacity_ = N;
    }
    // Moves the elements into `fresh` (room for capacity, the slot after them possibly made
    // already) and makes it the storage.
    void adopt(T* fresh, size_type capacity) noexcept {
        std::uninitialized_move(begin(), end(), fresh);
        std::destroy(begin(), end());
        if (onHeap()) std::allocator<T>().deallocate(data_, capacity_);
        data_ = fresh;
        capacity_ = capacity;
    }
    void moveTo(size_type capacity) { adopt(std::allocator<T>().allocate(capacity), capacity); }
    void append(const InlineVector& other) {
        reserve(other.size_);
        for (const T& v : other) emplace_back(v);
    }
    // Takes other's elements; other is left empty, holding its inline room.
    void take(InlineVector& other) noexcept {
        if (other.onHeap()) {
            data_ = other.data_;
            capacity_ = other.capacity_;
            size_ = other.size_;
            other.data_ = other.local();
            other.capacity_ = N;
        } else {
            std::uninitialized_move(other.begin(), other.end(), data_);
            size_ = other.size_;
            other.clear();
        }
        other.size_ = 0;
    }

    alignas(T) unsigned char local_[N * sizeof(T)];
    T* data_ = local();
    size_type size_ = 0;
    size_type capacity_ = N;
};

// ---- FlatMap ----

template <class Key, class Value, class Compare = std::less<>, class Storage = std::vector<std::pair<Key, Value>>>
class FlatMap {
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using storage = Storage;
    using iterator = typename storage::iterator;
    using const_iterator = typename storage::const_iterator;
    using reverse_iterator = typename storage::reverse_iterator;
    using const_reverse_iterator = typename storage::const_reverse_iterator;
    using size_type = std::size_t;

    FlatMap() = default;
    FlatMap(std::initializer_list<value_type> entries) {
        for (const value_type& e : entries) insert_or_assign(e.first, e.second);
    }

    // Takes entries already sorted by key, each key once (the caller's promise).
    static FlatMap fromSorted(storage entries) {
        FlatMap m;
        m.entries_ = std::move(entries);
        return m;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator cbegin() const { return entries_.cbegin(); }
    const_iterator cend() const { return entries_.cend(); }
    reverse_iterator rbegin() { return entries_.rbegin(); }
    reverse_iterator rend() { return entries_.rend(); }
    const_reverse_iterator rbegin() const { return entries_.rbegin(); }
    const_reverse_iterator rend() const { return entries_.rend(); }

    bool empty() const { return entries_.empty(); }
    size_type size() const { return entries_.size(); }
    void clear() { entries_.clear(); }
    void reserve(size_type n) { entries_.reserve(n); }

    template <class K>
    iterator find(const K& key) {
        // A handful of entries: a scan for the equal key (which for text compares the lengths
        // first) is quicker than the halving steps' three-way compares of the text.
        if constexpr (kEqualScan<K>) {
            if (entries_.size() <= kScanMost) {
                for (iterator it = entries_.begin(); it != entries_.end(); ++it)
                    if (it->first == key) return it;
                return entries_.end();
            }
        }
        const iterator it = lowerBound(key);
        return it != entries_.end() && !compare_(key, it->first) ? it : entries_.end();
    }
    template <class K>
    const_iterator find(const K& key) const {
        return const_cast<FlatMap*>(this)->find(key);
    }
    template <class K>
    size_type count(const K& key) const {
        return find(key) != end() ? 1 : 0;
    }
    template <class K>
    bool contains(const K& key) const {
        return find(key) != end();
    }

    template <class K>
    Value& at(const K& key) {
        const iterator it = find(key);
        if (it == entries_.end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    template <class K>
    const Value& at(const K& key) const {
        return const_cast<FlatMap*>(this)->at(key);
    }

    // The entry of `key`, made from args when missing; true when made.
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        // Entries mostly arrive in key order: then the end is the place.
        if (entries_.empty() || compare_(entries_.back().first, key)) {
            entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(Key(std::forward<K>(key))),
                                  std::forward_as_tuple(std::forward<Args>(args)...));
            return {entries_.end() - 1, true};
        }
        iterator it = lowerBound(key);
        if (it != entries_.end() && !compare_(key, it->first)) return {it, false};
        it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(Key(std::forward<K>(key))),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        return {it, true};
    }
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        return try_emplace(std::forward<K>(key), std::forward<V>(value));
    }
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        auto [it, made] = try_emplace(std::forward<K>(key));
        it->second = std::forward<V>(value);
        return {it, made};
    }
    Value& operator[](const Key& key) { return try_emplace(key).first->second; }
    Value& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }
    template <class K, class = std::enable_if_t<!std::is_same_v<std::decay_t<K>, Key>>>
    Value& operator[](const K& key) {
        return try_emplace(key).first->second;
    }

    iterator erase(const_iterator it) { return entries_.erase(it); }
    template <class K>
    size_type erase(const K& key) {
        const iterator it = find(key);
        if (it == entries_.end()) return 0;
        entries_.erase(it);
        return 1;
    }

    friend bool operator==(const FlatMap& a, const FlatMap& b) { return a.entries_ == b.entries_; }

private:
    // Under std::less, equal keys are the equivalent ones, so == finds the same entry.
    template <class K>
    static constexpr bool kEqualScan = (std::is_same_v<Compare, std::less<>> ||
                                        std::is_same_v<Compare, std::less<Key>>)&&requires(const Key& a, const K& b) {
        static_cast<bool>(a == b);
    };
    static constexpr size_type kScanMost = 8;

    template <class K>
    iterator lowerBound(const K& key) {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [this](const value_type& e, const K& k) { return compare_(e.first, k); });
    }

    storage entries_;
    [[no_unique_address]] Compare compare_;
};

// ---- FlatHashMap ----

// Keys are integers or pointers. A key's slot is its Fibonacci hash; an erase shifts the
// entries after it back, so no tombstones build up.
template <class Key, class Value>
class FlatHashMap {
    static_assert(std::is_integral_v<Key> || std::is_pointer_v<Key>);

public:
    FlatHashMap() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Room for n entries without growing.
    void reserve(std::size_t n) {
        std::size_t want = 8;
        while (want / 2 < n) want *= 2; // at most half full
        if (want > slots_.size()) rehash(want);
    }

    void clear() {
        for (Slot& s : slots_) s = Slot{};
        size_ = 0;
    }

    Value* find(Key key) {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    const Value* find(Key key) const { return const_cast<FlatHashMap*>(this)->find(key); }
    bool contains(Key key) const { return find(key) != nullptr; }

    // The value of key, made from args when missing; true when made.
    template <class... Args>
    std::pair<Value*, bool> try_emplace(Key key, Args&&... args) {
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 8 : slots_.size() * 2);
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s.used = true;
                s.key = key;
                s.value = Value(std::forward<Args>(args)...);
                ++size_;
                return {&s.value, true};
            }
            if (s.key == key) return {&s.value, false};
        }
    }
    Value& operator[](Key key) { return *try_emplace(key).first; }

    // Removes key's entry; false when there was none.
    bool erase(Key key) {
        if (slots_.empty()) return false;
        std::size_t i = home(key);
        for (;; i = (i + 1) & mask_) {
            if (!slots_[i].used) return false;
            if (slots_[i].key == key) break;
        }
        // Backward shift: each later entry of the run that may sit at i moves there.
        for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
            if (!slots_[j].used) break;
            const std::size_t h = home(slots_[j].key);
            // j's entry may move to i when its home does not lie in (i, j] (cyclically).
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            slots_[i] = std::move(slots_[j]);
            i = j;
        }
        slots_[i] = Slot{};
        --size_;
        return true;
    }

    // Calls fn(key, value) for every entry, in no particular order.
    template <class Fn>
    void forEach(Fn fn) const {
        for (const Slot& s : slots_)
            if (s.used) fn(s.key, s.value);
    }

private:
    struct Slot {
        Key key{};
        bool used = false;
        Value value{};
    };

    std::size_t home(Key key) const {
        std::uint64_t k;
        if constexpr (std::is_pointer_v<Key>)
            k = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
        else
            k = static_cast<std::uint64_t>(key);
        return static_cast<std::size_t>((k * 0x9e3779b97f4a7c15ull) >> shift_);
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<int>(std::countr_zero(capacity));
        size_ = 0;
        for (Slot& s : old)
            if (s.used) try_emplace(s.key, std::move(s.value));
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t size_ = 0;
};

// ---- IdIndex ----

class IdIndex {
public:
    static constexpr std::uint32_t kNone = 0xffffffffu;

    // The plain array holds the ids below 4 * expected + 1024.
    explicit IdIndex(std::size_t expected = 0)
        : denseLimit_(static_cast<std::int64_t>(std::min<std::size_t>(expected, std::size_t{1} << 28)) * 4 + 1024) {}

    std::size_t size() const { return size_; }

    // The index of id, or null.
    const std::uint32_t* find(std::int32_t id) const {
        if (id >= 0 && id < denseLimit_) {
            const auto at = static_cast<std::size_t>(id);
            return at < dense_.size() && dense_[at] != kNone ? &dense_[at] : nullptr;
        }
        return sparse_.find(id);
    }
    bool contains(std::int32_t id) const { return find(id) != nullptr; }

    // Gives id the index when it has none. Returns the index id has then, and true when it
    // was given now (index must not be kNone).
    std::pair<std::uint32_t, bool> insert(std::int32_t id, std::uint32_t index) {
        if (id >= 0 && id < denseLimit_) {
            const auto at = static_cast<std::size_t>(id);
            if (at >= dense_.size())
                dense_.resize(
                    std::min<std::size_t>(std::max(at + 1, dense_.size() * 2), static_cast<std::size_t>(denseLimit_)),
                    kNone);
            if (dense_[at] != kNone) return {dense_[at], false};
            dense_[at] = index;
            ++size_;
            return {index, true};
        }
        const auto [held, made] = sparse_.try_emplace(id, index);
        size_ += made ? 1 : 0;
        return {*held, made};
    }

private:
    std::int64_t denseLimit_;
    std::vector<std::uint32_t> dense_;
    FlatHashMap<std::int32_t, std::uint32_t> sparse_;
    std::size_t size_ = 0;
};

} // namespace twk
