/*
 * Starts child processes through posix_spawn and turns their end into an exit code.
 * spawn_process() is the base of both ways to run one: run_process() sends the output to temporary
 * files, waits and reads them back, while start_process() returns at once with a pipe, which
 * read_output() reads and kill_process() closes after reaping the child. A child that cannot be
 * started is recorded as a gtest failure and comes back as pid -1.
 */
#include "support/process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace tolvek::test {

pid_t spawn_process(const std::vector<std::string>& argv, const SpawnSetup& setup) {
    if (argv.empty()) {
        ADD_FAILURE() << "no program to start";
        return -1;
    }
    // The pointers lead into the strings of `argv`, which outlive the call; the null at the end
    // marks where the list stops.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (setup.environment) {
        for (const std::string& variable : *setup.environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
    }
    const std::string out_path = setup.output_file.string();
    const std::string err_path = setup.error_file.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, setup.input, 0);
    else if (setup.null_input)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (setup.output >= 0)
        posix_spawn_file_actions_adddup2(&actions, setup.output, 1);
    else if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!err_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (setup.own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 stands for a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // An environment that is given but empty leaves the child without variables; only an absent
    // one passes on this process's.
    char** environment = setup.environment ? envp.data() : environ;
    pid_t pid = 0;
    const int rc = setup.search_path ? posix_spawnp(&pid, args[0], &actions, &attributes,
                                                    args.data(), environment)
                                     : posix_spawn(&pid, args[0], &actions, &attributes,
                                                   args.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return -1;
    }
    return pid;
}

int exit_code_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // SIGTERM, number 15, gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // An interrupted wait says nothing about the child, so it is repeated; another error, such
        // as no such child, ends it.
        if (errno != EINTR)
            return -1;
    }
    return exit_code_of(status);
}

ProcessResult run_process(const std::vector<std::string>& argv) {
    ProcessResult result;
    // Files rather than pipes: nothing to drain while the child runs.
    TempDir dir;
    SpawnSetup setup;
    setup.output_file = dir.path() / "out";
    setup.error_file = dir.path() / "err";
    const pid_t pid = spawn_process(argv, setup);
    if (pid < 0)
        return result;
    result.exit_code = wait_for_exit(pid);
    // Read after the child's end, so the files are complete, and before `dir` removes them on
    // return.
    result.out = read_text(setup.output_file);
    result.err = read_text(setup.error_file);
    return result;
}

StartedProcess start_process(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other children, where a stray write end would hold back
    // the end of file. The copy that dup2 makes as descriptor 1 loses the flag and stays open in
    // this child.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe: " << std::strerror(errno);
        return {};
    }
    SpawnSetup setup;
    setup.output = pipe_fds[1];
    // The write end is closed here right after the start, whether it worked or not: while this
    // process held it, read_output() would never see the end of file.
    const pid_t pid = spawn_process(argv, setup);
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return {};
    }
    return StartedProcess{pid, pipe_fds[0]};
}

std::string read_output(StartedProcess& process, std::size_t count) {
    std::string out;
    char buffer[256];
    while (process.out >= 0 && out.size() < count) {
        // Asks for no more than is still missing, so later bytes stay in the pipe for the next
        // call: a count of 300 reads at most 256, then at most 44.
        ssize_t n = ::read(process.out, buffer, std::min(sizeof buffer, count - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

int kill_process(StartedProcess& process) {
    if (process.pid < 0)
        return -1;
    ::kill(process.pid, SIGKILL);
    // A child that had already exited still keeps its pid until this wait, so the signal cannot
    // reach another process. Setting pid to -1 afterwards makes a second call return early.
    const int code = wait_for_exit(process.pid);
    process.pid = -1;
    // Closed only now: a process still writing would otherwise end by SIGPIPE first.
    ::close(process.out);
    process.out = -1;
    return code;
}

} // namespace tolvek::test
