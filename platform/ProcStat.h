#pragma once
// The parent pid in a /proc/<pid>/stat line, read without allocating, so that the tree guard
// (platform/TreeGuardMain.cpp, raw system calls only) and this program's own end of what a
// killed guard left (Process.cpp) read it alike.

#include <sys/types.h>

namespace twk::platform::detail {

// The parent pid in the first `size` bytes of a /proc/<pid>/stat line: the second field after
// the last ')', which ends the name (a name may hold ')' and blanks itself). -1 when there is none.
inline pid_t parentInStat(const char* text, long size) {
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

} // namespace twk::platform::detail
