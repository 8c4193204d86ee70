// Starting a child process that lives on its own: a double fork, so that the child's parent is
// gone at once (the system adopts and reaps it) and the launcher never waits for it.

#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tolvek::platform {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The file exec is given: the name itself when it holds a "/", else the first executable file of
// that name in the folders of PATH (an empty entry is the working folder). The search happens
// here, before the fork, because the child may only make async-signal-safe calls.
Result<std::string> find_program(const std::string& name) {
    if (name.empty())
        return tl::unexpected(system_error(ENOENT));
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (is_executable_file(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return tl::unexpected(system_error(ENOENT));
}

// Marks every descriptor from 3 up as close-on-exec, so that the exec drops whatever this process
// had open (the error pipe included). Async-signal-safe.
void mark_close_on_exec_from_3() {
#ifdef SYS_close_range
    // CLOSE_RANGE_CLOEXEC (Linux 5.11).
    constexpr unsigned close_range_cloexec = 1U << 2;
    if (::syscall(SYS_close_range, 3U, ~0U, close_range_cloexec) == 0)
        return;
#endif
    struct rlimit limit {};
    long last = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(last))
        last = static_cast<long>(limit.rlim_cur);
    for (int fd = 3; fd < last; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The grandchild's last steps before exec: signals as a fresh program expects them.
void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
}

void write_errno_and_exit(int pipe_fd, int code) {
    while (::write(pipe_fd, &code, sizeof code) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

} // namespace

Result<void> start_detached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return tl::unexpected(system_error(EINVAL));
    const std::string program = TRY(find_program(argv[0]));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The grandchild writes its exec failure here; a successful exec closes it unwritten.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return tl::unexpected(system_error(errno));
    Descriptor read_end(ends[0]);
    Descriptor write_end(ends[1]);

    const pid_t child = ::fork();
    if (child < 0)
        return tl::unexpected(system_error(errno));
    if (child == 0) {
        // The child leaves by exec or _exit, so no destructor runs here: only async-signal-safe
        // calls on the raw descriptors.
        ::close(read_end.get());
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            write_errno_and_exit(write_end.get(), errno);
        if (grandchild > 0)
            ::_exit(0);
        reset_signals();
        mark_close_on_exec_from_3();
        ::execve(program.c_str(), args.data(), environ);
        write_errno_and_exit(write_end.get(), errno);
    }

    // Only the grandchild may hold the write end now, so the read below ends with its exec.
    write_end = Descriptor();
    // The middle process ends at once; reaping it leaves no zombie.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t got = 0;
    do {
        got = ::read(read_end.get(), &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof code))
        return tl::unexpected(system_error(code));
    return {};
}

} // namespace tolvek::platform
