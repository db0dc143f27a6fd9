#include "core/FlatMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Random inserts, finds and erases against std::unordered_map, with keys that share their low
// bits (runs of probes that an erase must close) and keys spread out.
TEST(FlatHashMap, AgreesWithUnorderedMapThroughInsertsAndErases) {
    std::mt19937_64 rng(3);
    for (const std::uint64_t stride : {std::uint64_t{1}, std::uint64_t{1} << 20, std::uint64_t{0x9e3779b9}}) {
        twk::FlatHashMap<std::uint64_t, int> flat;
        std::unordered_map<std::uint64_t, int> want;
        for (int step = 0; step < 20000; ++step) {
            const std::uint64_t key = (rng() % 600) * stride;
            switch (rng() % 3) {
            case 0: {
                const int value = static_cast<int>(rng() % 1000);
                EXPECT_EQ(flat.try_emplace(key, value).second, want.try_emplace(key, value).second);
                break;
            }
            case 1: EXPECT_EQ(flat.erase(key), want.erase(key) == 1); break;
            default: {
                const int* got = flat.find(key);
                const auto it = want.find(key);
                ASSERT_EQ(got != nullptr, it != want.end()) << key;
                if (got) {
                    EXPECT_EQ(*got, it->second);
                }
            }
            }
            ASSERT_EQ(flat.size(), want.size());
        }
        std::size_t seen = 0;
        flat.forEach([&](std::uint64_t k, int v) {
            EXPECT_EQ(want.at(k), v);
            ++seen;
        });
        EXPECT_EQ(seen, want.size());
    }
}

TEST(FlatMap, KeepsKeyOrderAndFindsByView) {
    twk::FlatMap<std::string, int> m;
    std::map<std::string, int> want;
    for (const char* k : {"walls", "a", "roof", "b", "a", "zz", "", "m"}) {
        m[k] += 1;
        want[k] += 1;
    }
    ASSERT_EQ(m.size(), want.size());
    auto w = want.begin();
    for (const auto& [k, v] : m) {
        EXPECT_EQ(k, w->first);
        EXPECT_EQ(v, w->second);
        ++w;
    }
    EXPECT_EQ(m.at(std::string_view("a")), 2);
    EXPECT_EQ(m.count("nope"), 0u);
    EXPECT_EQ(m.erase("roof"), 1u);
    EXPECT_EQ(m.find("roof"), m.end());
    EXPECT_FALSE(m.try_emplace("b", 7).second);
    EXPECT_THROW(m.at("roof"), std::out_of_range);

    // Small maps are scanned, larger ones halved: every key found and no other, on both sides
    // of the switch.
    twk::FlatMap<std::string, int> grown;
    for (int i = 0; i < 20; ++i) {
        grown[std::to_string(i * 7 % 20)] = i;
        for (int k = 0; k < 21; ++k) {
            const std::string key = std::to_string(k * 7 % 20) + (k == 20 ? "x" : "");
            const auto it = grown.find(std::string_view(key));
            ASSERT_EQ(it != grown.end(), k <= i) << key << " of " << grown.size();
            if (it != grown.end()) {
                EXPECT_EQ(it->second, k);
            }
        }
    }
}

// Maps kept in place up to one or two entries agree with std::map through random inserts and
// erases, copies, moves and assignment to themselves, while they stay inside and once they spill to the
// heap; the values are long enough that a lost or doubled one shows under the sanitizers.
template <std::size_t N>
void agreeWithStdMap() {
    using Inline =
        twk::FlatMap<std::string, std::string, std::less<>, twk::InlineVector<std::pair<std::string, std::string>, N>>;
    std::mt19937_64 rng(N);
    Inline m;
    std::map<std::string, std::string> want;
    const auto same = [&](const Inline& got) {
        ASSERT_EQ(got.size(), want.size());
        auto w = want.begin();
        for (const auto& [k, v] : got) {
            EXPECT_EQ(k, w->first);
            EXPECT_EQ(v, w->second);
            ++w;
        }
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string key = "port-" + std::to_string(rng() % 5);
        const std::string value(40 + rng() % 20, static_cast<char>('a' + step % 26));
        switch (rng() % 6) {
        case 0:
        case 1: {
            m[key] = value;
            want[key] = value;
            break;
        }
        case 2: EXPECT_EQ(m.erase(key), want.erase(key)) << key; break;
        case 3: {
            Inline copy(m);
            same(copy);
            Inline moved(std::move(copy));
            EXPECT_TRUE(copy.empty());
            m = moved;
            break;
        }
        case 4: {
            Inline other;
            other["x"] = value;
            other = std::move(m);
            m = std::move(other);
            const Inline& self = m;
            m = self;
            break;
        }
        default: {
            if (rng() % 8 == 0) {
                m.clear();
                want.clear();
            }
        }
        }
        same(m);
    }
}

TEST(FlatMap, InPlaceStorageAgreesWithStdMap) {
    agreeWithStdMap<1>();
    agreeWithStdMap<2>();
}

// Ids in the plain array, beyond it and below 0 alike; the first index given stays.
TEST(IdIndex, HoldsDenseSparseAndNegativeIds) {
    twk::IdIndex index(10);
    const std::int32_t ids[] = {1, 2, 3, 1063, 1064, 5000000, -7, 2147483647, -2147483647 - 1, 0};
    std::uint32_t next = 0;
    for (const std::int32_t id : ids) EXPECT_TRUE(index.insert(id, next++).second) << id;
    EXPECT_EQ(index.insert(2, 99), std::make_pair(std::uint32_t{1}, false));
    EXPECT_EQ(index.insert(-7, 99), std::make_pair(std::uint32_t{6}, false));
    next = 0;
    for (const std::int32_t id : ids) {
        const std::uint32_t* at = index.find(id);
        ASSERT_NE(at, nullptr) << id;
        EXPECT_EQ(*at, next++);
    }
    EXPECT_FALSE(index.contains(4));
    EXPECT_FALSE(index.contains(1062));
    EXPECT_FALSE(index.contains(-1));
    EXPECT_EQ(index.size(), std::size(ids));
}

} // namespace
