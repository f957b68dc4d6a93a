// The machine tool run from a bench, on a machine folder of the bench's (QX_BENCH_QXMACHINE names
// the tool). Its output is not what is measured: it is thrown away.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qxbench {

// Starts `qxmachine --machine DIR ARGS...` with its standard error on `errFd` (-1: thrown away as
// its output is); its pid, or -1.
inline pid_t StartQxmachine(const std::string& dir, std::vector<std::string> args, int errFd = -1) {
    args.insert(args.begin(), {QX_BENCH_QXMACHINE, "--machine", dir});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? child : -1;
}

// Runs it to its end: its exit status, or -1.
inline int Qxmachine(const std::string& dir, std::vector<std::string> args) {
    const pid_t child = StartQxmachine(dir, std::move(args));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace qxbench
