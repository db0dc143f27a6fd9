// twk_tree_guard: the tree guard of platform/Process.h, a program of its own that ships
// beside the programs. A program starts it with posix_spawn, so starting a tool never
// copies the program's page tables (a fork of a program that holds a large scene stalls
// every thread of it while they are copied, and each page it writes afterwards is copied
// again while the fork lives); the guard starts the tool the same way, with a child that
// shares its memory until exec.
//
//   twk_tree_guard PARENT CWD FOLDERS [FOLDER...] EXE [ARG...]
//
// PARENT: the starting program's pid; CWD: the tool's working folder ("" for the guard's
// own); FOLDERS: how many registered folders follow, removed should the program die
// first; EXE and its arguments: the tool, started with this program's environment.
// Descriptors: 0 to 2 are the tool's; 3 takes two ints, the errno of the step that failed
// and 0, or 0 and the tool's pid once it runs; then, once the whole tree is gone, the int
// kTreeGone, just before the guard ends (a guard killed before that never says it). Every
// signal is blocked when it starts; it waits for the ones it needs.

#include "platform/EndSignals.h"
#include "platform/ProcStat.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

constexpr int kReportFd = 3;
constexpr int kTreeGone = 0x54726565; // Process.cpp reads the same word

// One write, so that the reader gets both ints or none.
void report(int fd, int first, int second) {
    const int words[2] = {first, second};
    while (::write(fd, words, sizeof words) < 0 && errno == EINTR) {}
}

void reportTreeGone() {
    while (::write(kReportFd, &kTreeGone, sizeof kTreeGone) < 0 && errno == EINTR) {}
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

bool parseDecimal(const char* text, long& value) {
    value = 0;
    if (*text == 0) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || value > 100'000'000) return false;
        value = value * 10 + (*text - '0');
    }
    return true;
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
            if (got > 0 && twk::platform::detail::parentInStat(stat, got) == self)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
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

// ---- Starting the tool ----------------------------------------------------------------
// The tool's child shares this process's memory and runs on a stack of its own until it
// execs; this process waits meanwhile (CLONE_VFORK), so the child may write the errno of a
// failed step where this process reads it.

struct ToolPlan {
    const char* exe;
    char* const* argv;
    const char* cwd; // null: this process's folder
    pid_t guard;
    volatile int startError;
};

alignas(16) char g_toolStack[64 * 1024];

// Uninstrumented under the sanitizer build: this runs on a stack the sanitizer does not know,
// in a child that shares the guard's memory.
__attribute__((no_sanitize_address)) int startTool(void* arg) {
    ToolPlan& plan = *static_cast<ToolPlan*>(arg);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.guard) {
        plan.startError = ESRCH;
        ::_exit(127);
    }
    if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) {
        plan.startError = errno;
        ::_exit(127);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.exe, plan.argv, environ);
    plan.startError = errno != 0 ? errno : EIO;
    ::_exit(127);
}

} // namespace

int main(int argc, char** argv) {
    // Whatever the program leaves on the way here dies with this guard: only 0 to 2 and the
    // report pass, and the report does not reach the tool.
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    closeFrom(kReportFd + 1);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    long parent = 0, folders = 0;
    if (argc < 5 || !parseDecimal(argv[1], parent) || !parseDecimal(argv[3], folders) || folders > argc - 5) {
        report(kReportFd, EINVAL, 0);
        return 127;
    }
    if (::getppid() != static_cast<pid_t>(parent)) ::_exit(127); // the program is already gone: start nothing
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t self = ::getpid();
    char** const folder = argv + 4;
    char** const tool = folder + folders;

    ToolPlan plan{tool[0], tool, argv[2][0] != 0 ? argv[2] : nullptr, self, 0};
    const pid_t toolPid =
        ::clone(&startTool, g_toolStack + sizeof g_toolStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (toolPid < 0 || plan.startError != 0) {
        const int error = toolPid < 0 ? errno : plan.startError;
        endTree(self, toolPid > 0 ? toolPid : 0);
        report(kReportFd, error, 0);
        ::_exit(127);
    }
    report(kReportFd, 0, toolPid);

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
            if (reaped == toolPid) {
                toolEnded = true;
                toolStatus = status;
            }
        }
        const bool parentGone = ::getppid() != static_cast<pid_t>(parent);
        if (!toolEnded && sig != SIGTERM && !parentGone) continue;
        endTree(self, toolEnded ? 0 : toolPid);
        reportTreeGone();
        if (parentGone)
            for (long i = 0; i < folders; ++i) twk::platform::detail::removeTreeSignalSafe(folder[i]);
        if (toolEnded && sig != SIGTERM && !parentGone) endAs(toolStatus);
        ::kill(self, SIGKILL); // stopped: the tool counts as killed
        ::_exit(128 + SIGKILL);
    }
}
