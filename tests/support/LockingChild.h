#pragma once
// A second process that holds an exclusive lock on an SQLite file, as another
// program might, until the test lets go: python3's sqlite3 in BEGIN EXCLUSIVE.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace twk::test {

// Holds the lock from its "locked" line until release() (or its end); finish() waits for
// its exit and gives its exit code.
class LockingChild {
public:
    explicit LockingChild(const std::filesystem::path& db) {
        int out[2], in[2];
        if (pipe(out) != 0) return;
        if (pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
            const char* script = "import sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                 "c.execute('BEGIN EXCLUSIVE')\n"
                                 "print('locked', flush=True)\n"
                                 "sys.stdin.readline()\n"
                                 "c.execute('ROLLBACK')\n";
            execlp("python3", "python3", "-c", script, db.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        fromChild_ = out[0];
        toChild_ = in[1];
    }
    ~LockingChild() { finish(); }
    std::string waitForLine() {
        std::string line;
        char c;
        while (read(fromChild_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // The child rolls back and exits.
    void release() {
        if (toChild_ < 0) return;
        close(toChild_);
        toChild_ = -1;
    }
    int finish() {
        if (pid_ <= 0) return -1;
        release();
        close(fromChild_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

} // namespace twk::test
