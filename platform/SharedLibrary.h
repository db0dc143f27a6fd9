#pragma once
// Libraries that only some commands use (libcurl for the online requests, libxml2 with its ICU
// for the XSD check, SQLite for the asset library, the Vulkan loader) are opened at their first
// use, not linked: every other run of a program starts without loading them and their chains.
// A table of the entry points a file calls is declared from the library's own header, so each
// pointer has the declared type:
//
//     #define TWK_CURL_FUNCTIONS(X) X(curl_easy_init) X(curl_easy_cleanup)
//     TWK_SHARED_LIBRARY_TABLE(CurlLibrary, TWK_CURL_FUNCTIONS)
//     const CurlLibrary* curl = SharedLibraryOnce<CurlLibrary>::open("libcurl.so.4", error);

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <span>
#include <string>

namespace twk::platform {

// ---- Opening ----

// Opens the shared library `soname` (searched as the dynamic loader searches) and looks up each
// of `names`. True with their addresses in `addresses` (same order and size); the library then
// stays open for the rest of the run, since what it hands out lives inside it. False when it
// cannot be opened or lacks a name: nothing stays open, and `error` names the library, "cannot
// load libcurl.so.4: <the loader's reason>" or "cannot load libcurl.so.4: it has no curl_url_set
// (an older version than this program needs)". Any thread.
bool openSharedLibrary(const char* soname, std::span<const char* const> names, std::span<void*> addresses,
                       std::string& error);

// The table of one library, opened by the first open() that succeeds and kept for the run; an
// open() after a failed one tries again (the failure is not kept). Any thread; once it is open,
// callers take no lock.
template <typename Table>
class SharedLibraryOnce {
public:
    // The open table, or null with the error of openSharedLibrary.
    static const Table* open(const char* soname, std::string& error) {
        State& s = state();
        if (s.open.load(std::memory_order_acquire)) return &s.table;
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.open.load(std::memory_order_relaxed)) {
            if (!s.table.open(soname, error)) return nullptr;
            s.open.store(true, std::memory_order_release);
        }
        return &s.table;
    }
    // The table, for code that runs after an open() that succeeded (on its thread or before it).
    static const Table& opened() { return state().table; }

private:
    struct State {
        std::mutex mutex;
        Table table;
        std::atomic<bool> open{false};
    };
    static State& state() {
        static State s;
        return s;
    }
};

} // namespace twk::platform

// Declares `struct Table` with one member per entry point of LIST (X(name) X(name) ...), named
// and typed as the library's header declares it, and `bool open(soname, error)`, which fills
// them all through openSharedLibrary or leaves them all null.
#define TWK_SHARED_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define TWK_SHARED_LIBRARY_NAME(name) #name,
#define TWK_SHARED_LIBRARY_TAKE(name) name = reinterpret_cast<decltype(&::name)>(addresses[at++]);
#define TWK_SHARED_LIBRARY_TABLE(Table, LIST)                                                                          \
    struct Table {                                                                                                     \
        LIST(TWK_SHARED_LIBRARY_MEMBER)                                                                                \
        bool open(const char* soname, std::string& error) {                                                            \
            static constexpr const char* kNames[] = {LIST(TWK_SHARED_LIBRARY_NAME)};                                   \
            void* addresses[std::size(kNames)] = {};                                                                   \
            if (!::twk::platform::openSharedLibrary(soname, kNames, addresses, error)) return false;                   \
            std::size_t at = 0;                                                                                        \
            LIST(TWK_SHARED_LIBRARY_TAKE)                                                                              \
            return true;                                                                                               \
        }                                                                                                              \
    };
