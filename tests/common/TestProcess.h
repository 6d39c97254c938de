#pragma once

// Runs a shell command line from a test and collects its exit status and standard output.

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace quillo::testutil {

struct ShellRun {
    int status = -1;  // exit status, -1 when the command did not exit normally
    std::string out;
};

inline ShellRun RunShell(const std::string& command) {
    ShellRun r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace quillo::testutil
