#include "platform/Process.h"

#include "platform/EndSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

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
// The guard is a fork of this program that never execs: between fork and its end it calls
// only async-signal-safe functions on memory prepared before the fork, since another thread
// may have held a lock of the allocator at the moment of the fork.

// The signals whose dispositions the tool always starts with at their defaults.
bool resetForTool(int sig) {
    return sig == SIGPIPE || sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT || sig == SIGCHLD;
}

struct GuardPlan {
    const char* exe;
    char* const* argv;
    char* const* envp;
    const char* cwd; // null: the caller's folder
    int devNull;     // -1: the tool's standard input stays closed
    int writeEnd;    // the tool's standard output and error
    int report;      // where the guard reports the start: 0, or the errno of the failed step
    pid_t parent;
    int errorSink; // -1: standard error goes with standard output
};

void reportErrno(int fd, int value) {
    while (::write(fd, &value, sizeof value) < 0 && errno == EINTR) {}
}

// Handlers of this program are not the guard's nor the tool's; ignored signals stay ignored
// (as across exec) except those the tool must always get.
void resetDispositions() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if (!(old.sa_flags & SA_SIGINFO) &&
            (old.sa_handler == SIG_DFL || (old.sa_handler == SIG_IGN && !resetForTool(sig))))
            continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
    }
}

void closeFrom(int first) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
    struct rlimit limit {};
    rlim_t last = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < last)
        last = limit.rlim_cur;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd) ::close(static_cast<int>(fd));
}

char* appendDecimal(char* at, long value) {
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) > 0);
    while (n > 0) *at++ = digits[--n];
    *at = 0;
    return at;
}

// The parent pid in a /proc/<pid>/stat line: the second field after the ')' that ends the name.
pid_t parentInStat(const char* text, long size) {
    long close = -1;
    for (long i = 0; i < size; ++i)
        if (text[i] == ')') close = i;
    if (close < 0) return -1;
    long i = close + 1;
    int field = 0;
    while (i < size && field < 2) {
        while (i < size && text[i] == ' ') ++i;
        if (++field == 2) break;
        while (i < size && text[i] != ' ') ++i;
    }
    pid_t ppid = 0;
    bool any = false;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        ppid = ppid * 10 + (text[i] - '0');
        any = true;
    }
    return any ? ppid : -1;
}

// Kills every child of this process whose parent pid in /proc/<pid>/stat is `self`: the slow
// way, for kernels without the children file.
void killChildrenByScan(pid_t self) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    alignas(8) char buffer[2048];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            unsigned short reclen = 0;
            __builtin_memcpy(&reclen, buffer + at + 16, sizeof reclen);
            if (reclen == 0) break;
            const char* name = buffer + at + 19;
            at += reclen;
            long pid = 0;
            const char* c = name;
            for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
            if (c == name || *c != 0 || pid == self) continue;
            char path[48] = "/proc/";
            __builtin_memcpy(appendDecimal(path + 6, pid), "/stat", 6);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char stat[512];
            const long got = ::read(fd, stat, sizeof stat);
            ::close(fd);
            if (got > 0 && parentInStat(stat, got) == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::close(proc);
}

// Sends SIGKILL to every child of this single-threaded process.
void killChildren(pid_t self) {
    char path[64] = "/proc/self/task/";
    __builtin_memcpy(appendDecimal(path + 16, self), "/children", 10);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        killChildrenByScan(self);
        return;
    }
    char buffer[1024];
    long pid = 0;
    bool inNumber = false;
    for (;;) {
        const long n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long i = 0; i < n; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
                inNumber = true;
            } else if (inNumber) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::close(fd);
}

// Kills and reaps every descendant: orphans of the tree are handed to this subreaper, so once
// it has no child left, nothing of the tree is left. `tool` is the tool's pid while it has not
// been reaped (its group is killed first), else 0.
void endTree(pid_t self, pid_t tool) {
    if (tool > 0) ::kill(-tool, SIGKILL);
    for (;;) {
        killChildren(self);
        const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
        if (reaped > 0) continue;
        if (reaped < 0 && errno == ECHILD) return;
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Ends the guard as the tool ended: its exit code, or its signal (without a core file).
[[noreturn]] void endAs(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    const struct rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::kill(::getpid(), sig);
    sigset_t one;
    ::sigemptyset(&one);
    ::sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::_exit(128 + sig); // a signal whose default does not end a process
}

[[noreturn]] void guardMain(const GuardPlan& plan) {
    // Every signal is blocked (the parent blocked them around the fork); the guard takes the
    // ones it waits for with sigtimedwait.
    resetDispositions();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != plan.parent) ::_exit(127); // the program is already gone: start nothing
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::setpgid(0, 0);
    const pid_t self = ::getpid();

    // The tool's standard descriptors, the report at 3, and nothing else of this program.
    if (plan.devNull >= 0)
        ::dup2(plan.devNull, 0);
    else
        ::close(0);
    ::dup2(plan.writeEnd, 1);
    ::dup2(plan.errorSink >= 0 ? plan.errorSink : plan.writeEnd, 2);
    if (plan.report != 3 && ::dup3(plan.report, 3, O_CLOEXEC) != 3) ::_exit(127);
    closeFrom(4);

    int startPipe[2];
    if (::pipe2(startPipe, O_CLOEXEC) != 0) {
        reportErrno(3, errno);
        ::_exit(127);
    }
    const pid_t tool = ::fork();
    if (tool < 0) {
        reportErrno(3, errno);
        ::_exit(127);
    }
    if (tool == 0) {
        ::close(startPipe[0]);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(127);
        if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) {
            reportErrno(startPipe[1], errno);
            ::_exit(127);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.exe, plan.argv, plan.envp);
        reportErrno(startPipe[1], errno);
        ::_exit(127);
    }
    ::close(startPipe[1]);
    int startError = 0;
    long n;
    do n = ::read(startPipe[0], &startError, sizeof startError);
    while (n < 0 && errno == EINTR);
    ::close(startPipe[0]);
    if (n == static_cast<long>(sizeof startError)) {
        endTree(self, tool);
        reportErrno(3, startError != 0 ? startError : EIO);
        ::_exit(127);
    }
    reportErrno(3, 0);
    ::close(3);

    sigset_t wake;
    ::sigemptyset(&wake);
    ::sigaddset(&wake, SIGCHLD);
    ::sigaddset(&wake, SIGTERM);
    bool toolEnded = false;
    int toolStatus = 0;
    for (;;) {
        // A short tick as well: a signal may have come while the guard was busy reaping.
        const timespec tick{0, 100'000'000};
        const int sig = ::sigtimedwait(&wake, nullptr, &tick);
        for (;;) {
            int status = 0;
            const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
            if (reaped <= 0) break;
            if (reaped == tool) {
                toolEnded = true;
                toolStatus = status;
            }
        }
        const bool parentGone = ::getppid() != plan.parent;
        if (!toolEnded && sig != SIGTERM && !parentGone) continue;
        endTree(self, toolEnded ? 0 : tool);
        if (parentGone) detail::removeRegisteredFolders();
        if (toolEnded && sig != SIGTERM && !parentGone) endAs(toolStatus);
        ::kill(self, SIGKILL); // stopped: the tool counts as killed
        ::_exit(128 + SIGKILL);
    }
}

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), guarded_(other.guarded_), out_(std::move(other.out_)) {
    other.pid_ = -1;
    other.guarded_ = false;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        close();
        pid_ = other.pid_;
        guarded_ = other.guarded_;
        out_ = std::move(other.out_);
        other.pid_ = -1;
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
    int rc = actions.rc ? actions.rc : attr.rc;
    if (rc == 0)
        rc = devNull ? posix_spawn_file_actions_adddup2(&actions.fa, devNull.get(), 0)
                     : posix_spawn_file_actions_addclose(&actions.fa, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, writeEnd.get(), 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, errorSink ? errorSink.get() : writeEnd.get(), 2);
    if (rc == 0 && !options.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions.fa, options.cwd.c_str());
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr.attr,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr.attr, &defaults);

    const ExecVectors exec(options);

    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawn(&pid, options.exe.c_str(), &actions.fa, &attr.attr, exec.argv.data(), exec.envp.data());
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
    const ExecVectors exec(options);
    const GuardPlan plan{options.exe.c_str(),
                         exec.argv.data(),
                         exec.envp.data(),
                         options.cwd.empty() ? nullptr : options.cwd.c_str(),
                         devNull.get(),
                         writeEnd.get(),
                         reportWrite.get(),
                         ::getpid(),
                         errorSink};

    // The guard starts with every signal blocked: it waits for the ones it needs.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t guard = ::fork();
    if (guard == 0) guardMain(plan);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reportWrite.reset();
    writeEnd.reset();
    devNull.reset();
    if (guard < 0) {
        result.failure = SpawnFailure::start;
        result.error = forkError;
        return result;
    }
    int startError = EIO; // the guard ended without a word
    ssize_t n;
    do n = ::read(reportRead.get(), &startError, sizeof startError);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof startError)) startError = EIO;
    if (startError != 0) {
        while (waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {}
        result.failure = SpawnFailure::start;
        result.error = startError;
        return result;
    }
    pid_ = guard;
    guarded_ = true;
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
        }).detach();
    }
}

} // namespace

void ChildProcess::close() {
    if (pid_ > 0) {
        killGroup();
        // SIGKILL takes effect once the leader is next scheduled: give it a moment.
        waitExit(100);
        const pid_t pid = pid_;
        pid_ = -1;
        if (guarded_) detail::forgetToolGuard(pid);
        guarded_ = false;
        // Killed but maybe not gone yet (for example stuck in the kernel).
        reapLater(pid);
    }
    out_.reset();
}

void ChildProcess::detach() {
    if (pid_ > 0) {
        const pid_t pid = pid_;
        pid_ = -1;
        if (guarded_) detail::forgetToolGuard(pid);
        guarded_ = false;
        reapLater(pid);
    }
    out_.reset();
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
