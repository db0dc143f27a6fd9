#pragma once
// Child processes supervised as a whole process group: the child leads a new group,
// reads /dev/null as standard input and writes standard output and standard error to
// one pipe whose read end the parent keeps. Killing the group reaches every process
// the child started, unless one of them left the group (setsid/setpgid); a child
// started with a tree guard is ended with every descendant, wherever they went.

#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace twk::platform {

// ---- Starting ---------------------------------------------------------------

struct SpawnOptions {
    std::string exe;               // path handed to exec as it is (no PATH search)
    std::vector<std::string> args; // argv[1..]; argv[0] is `exe`
    std::vector<std::string> env;  // the child's whole environment, "name=value" entries
    std::string cwd;               // child's working folder; empty = the caller's
    // Standard output and error go to /dev/null instead of a pipe (outputFd() is then
    // -1): for a program that outlives our reading, such as a browser, which would die
    // of SIGPIPE writing to a pipe that nobody reads any more.
    bool discardOutput = false;
    // Standard error goes to /dev/null, so the pipe carries standard output alone: for
    // a program whose answer is its standard output and whose warnings are not wanted.
    bool discardErrors = false;
    // The child runs below a guard process of its own, a child subreaper that the child's
    // orphans, in any process group or session, are handed to: the program twk_tree_guard
    // beside this one, started with posix_spawn, which starts the child the same way, so
    // no page table of this program is ever copied (a missing guard is a start failure,
    // ENOENT). The guard ends the whole tree
    // with SIGKILL when the child ends, when killGroup() or close() asks it to, and when this
    // program ends by any signal (the guard's parent-death signal; it then also removes the
    // folders of EndSignals.h); the child itself dies with the guard. pid() then names the
    // guard, which ends with the child's own status once the tree is gone, and every other
    // descriptor of this program is closed in the guard. Only descriptors 0 to 2 reach the child.
    // While a guard runs this program is a child subreaper as well: a guard killed from outside
    // before its tree was gone hands the rest here, and once its end is seen (close(), detach())
    // the child's group and every child of this program that it did not start are killed and
    // reaped, round by round, until none is left.
    bool guardTree = false;
};

enum class SpawnFailure { none, pipe, start };

// How a process ended, read without reaping it.
struct ExitStatus {
    bool ended = false; // the process has ended (or can no longer be waited for)
    bool known = false; // `code`/`signal` below are valid
    int code = 0;       // exit code when it exited normally
    int signal = 0;     // terminating signal, 0 when it exited normally
};

class ChildProcess;

struct SpawnResult {
    SpawnFailure failure = SpawnFailure::none;
    int error = 0; // errno of the failed step
};

// A started child and the read end of its output pipe. Destroying it (or close())
// kills the whole group with SIGKILL before the leader is reaped, so the group id is
// still the child's when the signal is sent; a leader that does not go away at once
// is handed to a detached reaper thread.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { close(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `options.exe` in a new process group. Every descriptor opened here is
    // close-on-exec, so runs on other threads never inherit them. The child starts with
    // an empty signal mask and default dispositions for SIGPIPE, SIGINT, SIGTERM,
    // SIGHUP, SIGQUIT and SIGCHLD. On failure `*this` stays empty and the result names
    // the failed step and its errno (EACCES for a folder, ENOEXEC for a script without "#!").
    SpawnResult spawn(const SpawnOptions& options);

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int outputFd() const { return out_.get(); }

    // Waits up to `ms` milliseconds for output to read or for the process to end.
    // Returns true when the process has ended (it is not reaped).
    bool waitOutputOrExit(int ms);
    // Waits up to `ms` milliseconds for the process to end; true when it has.
    bool waitExit(int ms);
    // Tests for the end of the process without blocking and without reaping it.
    ExitStatus status() const;

    // Sends SIGKILL to the whole group (with a tree guard: has the guard end the whole tree
    // and then end by SIGKILL itself). Harmless once the group is gone.
    void killGroup() const;
    // Kills the group, reaps the leader and closes the pipe. Idempotent.
    void close();
    // Lets the child run on: the leader is handed to a detached reaper thread without
    // the group kill, and the pipe is closed. The object is empty afterwards.
    void detach();

private:
    SpawnResult spawnGuarded(const SpawnOptions& options, UniqueFd& writeEnd, UniqueFd& devNull, int errorSink);
    // Hands the child to what reaps it (for a guard, what ends its tree's rest first).
    void release();

    pid_t pid_ = -1;
    pid_t tool_ = -1; // with a guard: the tool's pid, the id of its process group
    bool guarded_ = false;
    UniqueFd out_;
    UniqueFd report_; // with a guard: where its word that the tree is gone comes
};

// ---- Reading ----------------------------------------------------------------

// Reads at most `size` bytes from the non-blocking descriptor `fd`. Returns the count
// read, or 0 when nothing is there now, the writers are gone, or the read failed.
size_t readSome(int fd, char* buffer, size_t size);

} // namespace twk::platform
