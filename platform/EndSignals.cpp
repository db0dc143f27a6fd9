#include "platform/EndSignals.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace twk::platform {
namespace {

constexpr int kSlots = 64;
constexpr int kMaxDepth = 32;
constexpr long kGuardWaitNs = 5'000'000'000L;

// A folder slot: free, being written by its owner, registered, or taken by a handler (which
// then reads the path while nobody may change it).
enum SlotState : int { kFree = 0, kWriting = 1, kReady = 2, kTaken = 3 };

struct FolderSlot {
    std::atomic<int> state{kFree};
    std::atomic<unsigned> version{0}; // raised by each registration, so a copy sees a reuse
    char path[PATH_MAX] = {};
};

// Zero-initialised at load time, never by a constructor at start: a run that registers no
// folder never touches the table's 64 pages.
constinit FolderSlot g_folders[kSlots];
constinit std::atomic<pid_t> g_guards[kSlots];
std::atomic<bool> g_ending{false};
std::atomic<bool> g_cleaned{false};
std::atomic<bool> g_installed{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the tables are read inside signal handlers");

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Empties the folder open at `dir` (the descriptor stays ours) and removes what it held.
void emptyFolder(int dir, int depth) {
    alignas(8) char buffer[1024];
    // Removing entries while reading may make a file system repeat or skip one: read again
    // from the start until a pass finds nothing (bounded, in case something keeps refilling it).
    for (int pass = 0; pass < 8; ++pass) {
        bool found = false;
        ::lseek(dir, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
                unsigned short reclen = 0;
                std::memcpy(&reclen, buffer + at + 16, sizeof reclen);
                if (reclen == 0) break;
                const char* name = buffer + at + 19;
                at += reclen;
                if (isDotOrDotDot(name)) continue;
                found = true;
                if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) continue;
                if (errno != EISDIR || depth >= kMaxDepth) continue;
                const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                emptyFolder(sub, depth + 1);
                ::close(sub);
                ::unlinkat(dir, name, AT_REMOVEDIR);
            }
        }
        if (!found) return;
    }
}

long elapsedNs(const timespec& since) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1'000'000'000L + (now.tv_nsec - since.tv_nsec);
}

// True once the guard has ended (or is no child of ours any more), without reaping it: its
// owner may still be waiting for it.
bool guardEnded(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

void endGuardsAndFolders() {
    for (std::atomic<pid_t>& g : g_guards)
        if (const pid_t pid = g.load(); pid > 0) ::kill(pid, SIGTERM);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        bool running = false;
        for (std::atomic<pid_t>& g : g_guards)
            if (const pid_t pid = g.load(); pid > 0 && !guardEnded(pid)) running = true;
        if (!running || elapsedNs(start) > kGuardWaitNs) break;
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    detail::removeRegisteredFolders();
}

void onEndSignal(int sig) {
    const int savedErrno = errno;
    if (!g_ending.exchange(true)) {
        endGuardsAndFolders();
        g_cleaned.store(true);
    } else {
        // Another thread is cleaning up for an earlier signal: this one must not end the
        // program under it (bounded, should that thread never finish).
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        while (!g_cleaned.load() && elapsedNs(start) < 2 * kGuardWaitNs) {
            const timespec pause{0, 2'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // The signal's own default action ends the program once this handler returns (the
    // signal stays blocked until then), so the parent sees the status it sent.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::kill(::getpid(), sig);
    errno = savedErrno;
}

} // namespace

// ---- Handlers ---------------------------------------------------------------

void installEndSignalCleanup() {
    if (g_installed.exchange(true)) return;
    struct sigaction act {};
    act.sa_handler = onEndSignal;
    ::sigemptyset(&act.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&act.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &act, nullptr);
    }
}

// ---- Registered folders -------------------------------------------------------

RemovedOnEndSignal::RemovedOnEndSignal(const std::filesystem::path& folder) {
    const std::string& text = folder.native();
    if (text.empty() || text.size() >= PATH_MAX) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_folders[i].state.compare_exchange_strong(expected, kWriting)) continue;
        g_folders[i].version.fetch_add(1);
        std::memcpy(g_folders[i].path, text.c_str(), text.size() + 1);
        g_folders[i].state.store(kReady);
        slot_ = i;
        return;
    }
}

RemovedOnEndSignal::~RemovedOnEndSignal() {
    if (slot_ < 0) return;
    // A handler that took the slot is ending the program with it: leave the slot to it.
    int expected = kReady;
    if (g_folders[slot_].state.compare_exchange_strong(expected, kWriting)) g_folders[slot_].state.store(kFree);
}

namespace detail {

void noteToolGuard(pid_t guard) {
    for (std::atomic<pid_t>& g : g_guards) {
        pid_t expected = 0;
        if (g.compare_exchange_strong(expected, guard)) return;
    }
}

void forgetToolGuard(pid_t guard) {
    for (std::atomic<pid_t>& g : g_guards) {
        pid_t expected = guard;
        if (g.compare_exchange_strong(expected, 0)) return;
    }
}

void removeRegisteredFolders() {
    for (FolderSlot& s : g_folders) {
        int expected = kReady;
        if (!s.state.compare_exchange_strong(expected, kTaken) && expected != kTaken) continue;
        removeTreeSignalSafe(s.path);
    }
}

std::vector<std::string> registeredFolders() {
    std::vector<std::string> out;
    for (FolderSlot& s : g_folders) {
        const unsigned version = s.version.load();
        if (s.state.load() != kReady) continue;
        std::string path(s.path, ::strnlen(s.path, sizeof s.path));
        if (s.state.load() == kReady && s.version.load() == version) out.push_back(std::move(path));
    }
    return out;
}

bool removeTreeSignalSafe(const char* path) {
    if (::unlink(path) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR) return false;
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return errno == ENOENT;
    emptyFolder(dir, 0);
    ::close(dir);
    return ::rmdir(path) == 0 || errno == ENOENT;
}

} // namespace detail
} // namespace twk::platform
