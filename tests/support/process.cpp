/*
 * Starts child processes with posix_spawn in two ways. run_process() waits for the end and returns
 * the exit code with both outputs, which pass through temporary files. start_process() returns at
 * once with a pipe on standard output; read_output() then takes bytes from it, and kill_process()
 * ends the child and closes the pipe.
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

#include "support/temp_dir.h"

extern char** environ;

namespace tolvek::test {

// argv must not be empty: args[0] would then be the closing null pointer.
ProcessResult run_process(const std::vector<std::string>& argv) {
    ProcessResult result;
    // Files rather than pipes: nothing to drain while the child runs.
    TempDir dir;
    const std::string out_path = (dir.path() / "out").string();
    const std::string err_path = (dir.path() / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child, straight onto descriptors 1 and 2, so this process has
    // none to close.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    // posix_spawn wants non-const pointers but does not change the strings.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return result;
    }
    int status = 0;
    // A signal handled by this process can interrupt the wait; without the retry, status would be
    // read before the child had ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    // Read only after the wait, when the child has written all it will.
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

// The caller owns the pid and the pipe's read end until kill_process() takes them back.
StartedProcess start_process(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 survives the exec, while both original ends close there. This
    // process closes its write end after the spawn, or read_output() would never see the end of
    // the output.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return {};
    }
    return StartedProcess{pid, pipe_fds[0]};
}

std::string read_output(StartedProcess& process, std::size_t count) {
    std::string out;
    char buffer[256];
    while (process.out >= 0 && out.size() < count) {
        // Never asks for more than is still due, so later bytes stay in the pipe for the next
        // call. For a count of 300, a full first read of 256 leaves 44.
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
    // Besides allowing a second call, this keeps -1 away from kill(), where it would mean every
    // process this one may signal.
    if (process.pid < 0)
        return -1;
    ::kill(process.pid, SIGKILL);
    // A child that had already exited stays a zombie until this wait, so the signal changes
    // nothing and its own exit code is still found.
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    process.pid = -1;
    // Closed only now: a process still writing would otherwise end by SIGPIPE first.
    ::close(process.out);
    process.out = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace tolvek::test
