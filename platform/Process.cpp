#include "platform/Process.h"

#include "platform/EndSignals.h"
#include "platform/Os.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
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
    sigset_t none;
    sigemptyset(&none);
    int rc =
        standardSpawn(actions, attr, devNull.get(), writeEnd.get(), errorSink ? errorSink.get() : writeEnd.get(), none);
    if (rc == 0 && !options.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions.fa, options.cwd.c_str());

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
    if (rc == 0) rc = posix_spawn(&guard, argv[0], &actions.fa, &attr.attr, argv.data(), exec.envp.data());
    reportWrite.reset();
    writeEnd.reset();
    devNull.reset();
    if (rc != 0) {
        result.failure = SpawnFailure::start;
        result.error = rc;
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
