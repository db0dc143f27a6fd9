#include "platform/Process.h"

#include "platform/EndSignals.h"
#include "platform/Os.h"
#include "platform/ProcStat.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace twk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps our descriptors clear of 0..2, so that the file actions that set the child's
// standard descriptors can never overwrite one another (the parent may run with a
// standard descriptor closed).
int moveAboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void sleepFor(Clock::duration d) {
    if (d > Clock::duration::zero()) std::this_thread::sleep_for(d);
}

struct FileActions {
    posix_spawn_file_actions_t fa;
    int rc;
    FileActions() { rc = posix_spawn_file_actions_init(&fa); }
    ~FileActions() {
        if (rc == 0) posix_spawn_file_actions_destroy(&fa);
    }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    int rc;
    SpawnAttr() { rc = posix_spawnattr_init(&attr); }
    ~SpawnAttr() {
        if (rc == 0) posix_spawnattr_destroy(&attr);
    }
};

// The argument and environment vectors exec takes, pointing into the options.
struct ExecVectors {
    std::vector<char*> argv, envp;
    explicit ExecVectors(const SpawnOptions& options) {
        argv.push_back(const_cast<char*>(options.exe.c_str()));
        for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
};

// ---- Tree guard ----------------------------------------------------------------
// The guard is the small program twk_tree_guard beside this one (platform/TreeGuardMain.cpp),
// started with posix_spawn: no page table of this program is copied, however much memory it
// holds.

constexpr const char* kGuardName = "twk_tree_guard";

const std::string& guardPath() {
    static const std::string path = [] {
        const std::filesystem::path self = programPath();
        return self.empty() ? std::string(kGuardName) : (self.parent_path() / kGuardName).string();
    }();
    return path;
}

// The signals whose dispositions the tool always starts with at their defaults; others that
// this program ignores stay ignored, as across exec.
void addToolDefaults(sigset_t& set) {
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&set, sig);
}

// What every start asks of posix_spawn: standard input from `in` (closed when -1), output and
// error to `out` and `err`, a new process group, the signal mask `mask` and the tool's default
// dispositions. 0, or the error of the step that failed.
int standardSpawn(FileActions& actions, SpawnAttr& attr, int in, int out, int err, const sigset_t& mask) {
    int rc = actions.rc ? actions.rc : attr.rc;
    if (rc == 0)
        rc = in >= 0 ? posix_spawn_file_actions_adddup2(&actions.fa, in, 0)
                     : posix_spawn_file_actions_addclose(&actions.fa, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, out, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, err, 2);
    sigset_t defaults;
    sigemptyset(&defaults);
    addToolDefaults(defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr.attr,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr.attr, &mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr.attr, &defaults);
    return rc;
}

// ---- This program's own children --------------------------------------------------
// Every child started here, until it is reaped, and how many tree guards run. While one runs
// this program is a child subreaper too: a guard killed from outside hands what it held to the
// program (not to init), which then ends it, for it is no child it started. Never destroyed:
// detached reaper threads may still use it while the program ends.

constexpr int kTreeGone = 0x54726565; // the guard's last word (TreeGuardMain.cpp)

struct OwnChildren {
    std::mutex mutex;
    std::unordered_set<pid_t> started;
    int guards = 0;
};

OwnChildren& ownChildren() {
    static OwnChildren* children = new OwnChildren;
    return *children;
}

// The children of this program that are alive or not yet reaped: those of each of its threads,
// or, without the kernel's children files, every process whose parent this program is.
std::vector<pid_t> childrenOfThisProgram() {
    std::vector<pid_t> out;
    const auto numbersIn = [](const char* folder, const auto& each) {
        DIR* dir = ::opendir(folder);
        if (dir == nullptr) return false;
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long n = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == 0 && n > 0) each(static_cast<pid_t>(n));
        }
        ::closedir(dir);
        return true;
    };
    bool complete = true;
    numbersIn("/proc/self/task", [&](pid_t tid) {
        std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/children").c_str(), "re");
        if (f == nullptr) {
            complete = false;
            return;
        }
        for (long pid = 0; std::fscanf(f, "%ld", &pid) == 1;) out.push_back(static_cast<pid_t>(pid));
        std::fclose(f);
    });
    if (complete) return out;
    out.clear();
    const pid_t self = ::getpid();
    numbersIn("/proc", [&](pid_t pid) {
        char stat[512];
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
        if (f == nullptr) return;
        const std::size_t got = std::fread(stat, 1, sizeof stat, f);
        std::fclose(f);
        if (detail::parentInStat(stat, static_cast<long>(got)) == self) out.push_back(pid);
    });
    return out;
}

// Ends what a guard killed before its tree left, with the children lock held: the tool's group
// while the tool is still an unreaped child here (so that its id cannot name another group by
// now), then, round by round, every child of this program that it did not start (the tree's
// orphans, handed here as their parents die) until none is left, reaping each. Bounded, for a
// process that never ends (stuck in the kernel).
void endOrphansLocked(OwnChildren& own, pid_t tool) {
    siginfo_t info{};
    if (tool > 0 && ::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
        ::kill(-tool, SIGKILL);
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<pid_t> orphans = childrenOfThisProgram();
        orphans.erase(std::remove_if(orphans.begin(), orphans.end(), [&](pid_t p) { return own.started.count(p); }),
                      orphans.end());
        if (orphans.empty() || Clock::now() > giveUp) return;
        for (const pid_t pid : orphans) ::kill(pid, SIGKILL);
        bool reaped = false;
        for (const pid_t pid : orphans) reaped |= ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (!reaped) sleepFor(std::chrono::milliseconds(1));
    }
}

// Reaps the children handed here that have ended (the orphans of other children's trees that
// came while a guard ran), with the children lock held.
void reapAdoptedLocked(const OwnChildren& own) {
    for (const pid_t pid : childrenOfThisProgram())
        if (!own.started.count(pid)) ::waitpid(pid, nullptr, WNOHANG);
}

void forgetChild(pid_t pid) {
    OwnChildren& own = ownChildren();
    const std::lock_guard<std::mutex> lock(own.mutex);
    own.started.erase(pid);
}

// One guard more, before it is started; or one fewer, after it is reaped. The last one gone,
// the ended children handed here are reaped and this program stops being a subreaper.
void countGuard(OwnChildren& own, int change) {
    const bool wasNone = own.guards == 0;
    own.guards += change;
    if (wasNone && own.guards > 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!wasNone && own.guards == 0) {
        reapAdoptedLocked(own);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
}

// Once the guard has ended (its report read to the end): what it left when it did not say that
// its tree was gone is ended; then it is reaped and forgotten. At once when it has ended, else
// on a detached thread.
void settleGuardLater(pid_t guard, pid_t tool, UniqueFd report, bool ended) {
    auto settle = [guard, tool](UniqueFd fd) {
        int word = 0;
        ssize_t n;
        do n = ::read(fd.get(), &word, sizeof word);
        while (n < 0 && errno == EINTR);
        const bool treeGone = n == static_cast<ssize_t>(sizeof word) && word == kTreeGone;
        OwnChildren& own = ownChildren();
        const std::lock_guard<std::mutex> lock(own.mutex);
        if (!treeGone) endOrphansLocked(own, tool);
        while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {}
        own.started.erase(guard);
        countGuard(own, -1);
    };
    if (ended)
        settle(std::move(report));
    else
        std::thread(settle, std::move(report)).detach();
}

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), tool_(other.tool_), guarded_(other.guarded_), out_(std::move(other.out_)),
      report_(std::move(other.report_)) {
    other.pid_ = other.tool_ = -1;
    other.guarded_ = false;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        close();
        pid_ = other.pid_;
        tool_ = other.tool_;
        guarded_ = other.guarded_;
        out_ = std::move(other.out_);
        report_ = std::move(other.report_);
        other.pid_ = other.tool_ = -1;
        other.guarded_ = false;
    }
    return *this;
}

SpawnResult ChildProcess::spawn(const SpawnOptions& options) {
    close();
    SpawnResult result;

    UniqueFd readEnd, writeEnd;
    if (options.discardOutput) {
        writeEnd.reset(moveAboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        if (!writeEnd) {
            result.failure = SpawnFailure::pipe;
            result.error = errno;
            return result;
        }
    } else {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            result.failure = SpawnFailure::pipe;
            result.error = errno;
            return result;
        }
        readEnd.reset(moveAboveStandard(fds[0]));
        writeEnd.reset(moveAboveStandard(fds[1]));
        if (!readEnd || !writeEnd || fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) {
            result.failure = SpawnFailure::pipe;
            result.error = errno;
            return result;
        }
    }
    // Without /dev/null the child starts with standard input closed.
    UniqueFd devNull(moveAboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    UniqueFd errorSink;
    if (options.discardErrors && !options.discardOutput) {
        errorSink.reset(moveAboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        if (!errorSink) {
            result.failure = SpawnFailure::pipe;
            result.error = errno;
            return result;
        }
    }

    if (options.guardTree) {
        result = spawnGuarded(options, writeEnd, devNull, errorSink.get());
        if (result.failure == SpawnFailure::none) out_ = std::move(readEnd);
        return result;
    }

    FileActions actions;
    SpawnAttr attr;
    sigset_t none;
    sigemptyset(&none);
    int rc =
        standardSpawn(actions, attr, devNull.get(), writeEnd.get(), errorSink ? errorSink.get() : writeEnd.get(), none);
    if (rc == 0 && !options.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions.fa, options.cwd.c_str());

    const ExecVectors exec(options);

    pid_t pid = -1;
    if (rc == 0) {
        // Known as started before any sweep of orphans could see it.
        OwnChildren& own = ownChildren();
        const std::lock_guard<std::mutex> lock(own.mutex);
        rc = posix_spawn(&pid, options.exe.c_str(), &actions.fa, &attr.attr, exec.argv.data(), exec.envp.data());
        if (rc == 0) own.started.insert(pid);
    }
    if (rc != 0) {
        result.failure = SpawnFailure::start;
        result.error = rc;
        return result;
    }
    // Only the child and its descendants may hold the write end, so that the pipe
    // reports its end once they are all gone.
    writeEnd.reset();
    pid_ = pid;
    out_ = std::move(readEnd);
    return result;
}

SpawnResult ChildProcess::spawnGuarded(const SpawnOptions& options, UniqueFd& writeEnd, UniqueFd& devNull,
                                       int errorSink) {
    SpawnResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.failure = SpawnFailure::pipe;
        result.error = errno;
        return result;
    }
    UniqueFd reportRead(moveAboveStandard(fds[0])), reportWrite(moveAboveStandard(fds[1]));
    if (!reportRead || !reportWrite) {
        result.failure = SpawnFailure::pipe;
        result.error = errno;
        return result;
    }

    // twk_tree_guard PARENT CWD FOLDERS [FOLDER...] EXE [ARG...]; the tool's environment is
    // the guard's. The folders are those registered now, as a copy of the table would have them.
    const std::vector<std::string> folders = detail::registeredFolders();
    std::vector<std::string> words = {guardPath(), std::to_string(::getpid()), options.cwd,
                                      std::to_string(folders.size())};
    words.insert(words.end(), folders.begin(), folders.end());
    words.push_back(options.exe);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const ExecVectors exec(options);

    // The guard starts with every signal blocked: it waits for the ones it needs. The report
    // goes to 3 after 0 to 2 are set (every source lies above 2).
    FileActions actions;
    SpawnAttr attr;
    sigset_t all;
    sigfillset(&all);
    int rc =
        standardSpawn(actions, attr, devNull.get(), writeEnd.get(), errorSink >= 0 ? errorSink : writeEnd.get(), all);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, reportWrite.get(), 3);
    pid_t guard = -1;
    OwnChildren& own = ownChildren();
    if (rc == 0) {
        const std::lock_guard<std::mutex> lock(own.mutex);
        countGuard(own, +1); // a subreaper before the guard can die
        rc = posix_spawn(&guard, argv[0], &actions.fa, &attr.attr, argv.data(), exec.envp.data());
        if (rc == 0)
            own.started.insert(guard);
        else
            countGuard(own, -1);
    }
    reportWrite.reset();
    writeEnd.reset();
    devNull.reset();
    if (rc != 0) {
        result.failure = SpawnFailure::start;
        result.error = rc;
        return result;
    }
    int answer[2] = {EIO, 0}; // the guard ended without a word: EIO
    std::size_t got = 0;
    while (got < sizeof answer) {
        const ssize_t n = ::read(reportRead.get(), reinterpret_cast<char*>(answer) + got, sizeof answer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const bool answered = got == sizeof answer;
    if (!answered) {
        // Killed before its answer, the guard may have started the tool: the child is the
        // guard that ended so, and its end is seen as any guard's (what it held is ended).
        siginfo_t info{};
        int rc;
        do rc = ::waitid(P_PID, static_cast<id_t>(guard), &info, WEXITED | WNOWAIT);
        while (rc != 0 && errno == EINTR);
        if (rc == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) answer[0] = 0;
    }
    const int startError = answer[0];
    if (startError != 0) {
        while (waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {}
        const std::lock_guard<std::mutex> lock(own.mutex);
        own.started.erase(guard);
        countGuard(own, -1);
        result.failure = SpawnFailure::start;
        result.error = startError;
        return result;
    }
    pid_ = guard;
    tool_ = answered ? answer[1] : -1;
    guarded_ = true;
    report_ = std::move(reportRead);
    detail::noteToolGuard(guard);
    return result;
}

ExitStatus ChildProcess::status() const {
    ExitStatus st;
    if (pid_ <= 0) return st;
    siginfo_t info{};
    int rc;
    do rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Not our child any more (SIGCHLD ignored somewhere): it can only be taken as ended.
        st.ended = true;
        return st;
    }
    if (info.si_pid == 0) return st;
    st.ended = true;
    st.known = true;
    if (info.si_code == CLD_EXITED)
        st.code = info.si_status;
    else
        st.signal = info.si_status;
    return st;
}

bool ChildProcess::waitOutputOrExit(int ms) {
    if (pid_ <= 0) return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    pollfd p{out_.get(), POLLIN, 0};
    int rc = poll(&p, 1, ms);
    if (status().ended) return true;
    // A hung-up pipe with nothing left in it polls ready at once, often just before the
    // child that closed it can be reaped: wait for the exit in short steps instead of
    // spinning on the pipe or sleeping out the whole wait.
    if (rc > 0 && !(p.revents & POLLIN)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return waitExit(static_cast<int>(std::max<long long>(left, 0)));
    }
    if (rc < 0) sleepFor(deadline - Clock::now());
    return false;
}

bool ChildProcess::waitExit(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (status().ended) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        sleepFor(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(2)));
    }
}

void ChildProcess::killGroup() const {
    if (pid_ <= 0) return;
    // The leader (or guard) is not reaped before close(), so its pid still names it.
    if (guarded_)
        ::kill(pid_, SIGTERM);
    else
        ::kill(-pid_, SIGKILL);
}

namespace {

// Reaps `pid` now when it has ended, else on a detached thread once it does.
void reapLater(pid_t pid) {
    pid_t rc;
    do rc = waitpid(pid, nullptr, WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            forgetChild(pid);
        }).detach();
    } else {
        forgetChild(pid);
    }
}

} // namespace

void ChildProcess::close() {
    if (pid_ > 0) {
        killGroup();
        // SIGKILL takes effect once the leader is next scheduled: give it a moment.
        waitExit(100);
        // Killed but maybe not gone yet (for example stuck in the kernel).
        release();
    }
    out_.reset();
}

void ChildProcess::detach() {
    if (pid_ > 0) release();
    out_.reset();
}

void ChildProcess::release() {
    const pid_t pid = pid_;
    const bool ended = status().ended;
    pid_ = -1;
    if (guarded_) {
        detail::forgetToolGuard(pid);
        settleGuardLater(pid, tool_, std::move(report_), ended);
    } else {
        reapLater(pid);
    }
    guarded_ = false;
    tool_ = -1;
}

size_t readSome(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0) return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

} // namespace twk::platform
