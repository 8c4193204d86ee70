#pragma once

// What the core needs of the operating system. Only platform_<os>.cpp includes system headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/os_error.h"

namespace tolvek::platform {

// The value of an environment variable; nothing when it does not exist (an empty value exists).
std::optional<std::string> env(const char* name);

// The installed physical memory in KiB; nothing when the system cannot tell.
std::optional<std::uint64_t> installed_memory_kib();

// Test seam: makes installed_memory_kib() answer `kib` (nothing = "the question fails") until
// reset_installed_memory_for_tests() is called. Not a user setting.
void set_installed_memory_for_tests(std::optional<std::uint64_t> kib);
void reset_installed_memory_for_tests();

// The system's description of an error code, without the code itself.
std::string os_error_text(int code);

// The largest file read_file() takes unless told otherwise.
inline constexpr std::uint64_t default_read_limit = std::uint64_t{64} << 20;

// The whole file as bytes. Only a regular file is read (a symbolic link is followed to one): a
// folder fails with EISDIR, a FIFO, device or socket with EINVAL, without opening it for long or
// waiting on it; a file longer than `max_bytes` fails with EFBIG. Otherwise the system error
// when it cannot be opened or read. The text is read into `storage`'s memory (its content
// dropped), so that a caller reading file after file can hand the same memory on.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::uint64_t max_bytes = default_read_limit,
                              std::string storage = {});

// Whether an existing file opens for writing only (not created, nothing written, closed at once).
// A running program's file answers ETXTBSY on Linux, so this is false while it runs.
bool opens_for_writing(const std::filesystem::path& path);

// Reads a regular file from its start to its end through `buffer`, handing each block read to
// `take`. Anything but a regular file is refused without blocking (a FIFO is never waited on):
// EISDIR for a folder, EINVAL for any other kind. The system failure of opening or reading
// otherwise.
Result<void> read_regular_file(const std::filesystem::path& path, std::span<char> buffer,
                               const std::function<void(std::string_view block)>& take);

// Whether an existing file refuses being written or replaced: its permission bits let nobody
// write it (the counterpart of a read-only attribute, which binds the superuser too), or this
// process may not write it. False for a missing path; true when its state cannot be learned.
bool is_read_only_file(const std::filesystem::path& path);

// Writes `bytes` to `path` (created or truncated) and flushes the file to the disk before it
// returns, so that a later rename never publishes an empty or half-written file. A FIFO at the
// path fails (ENXIO without a reader, else EINVAL) without blocking and without writing.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` into `path` (created when missing) from byte `offset` on, leaving the rest of the
// file as it is; nothing is flushed to the disk.
Result<void> write_file_at(const std::filesystem::path& path, std::uint64_t offset,
                           std::string_view bytes);

// Flushes a file's data to the disk.
Result<void> sync_file(const std::filesystem::path& path);

// Flushes a folder's entries to the disk (after a rename inside it).
Result<void> sync_folder(const std::filesystem::path& path);

// An open file descriptor with one owner: closed when the owner goes, handed on by moving.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : m_fd(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return m_fd; }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// A regular file open for reading at any offset; closed when the object goes.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(int descriptor, std::uint64_t size) : m_fd(descriptor), m_size(size) {}

    // The size when the file was opened.
    std::uint64_t size() const { return m_size; }
    // Up to `capacity` bytes from `offset` (fewer only at the end); interrupted reads are retried.
    Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t capacity) const;

private:
    Descriptor m_fd;
    std::uint64_t m_size = 0;
};

// A file kept open for writing at any offset (write_file_at without opening it each time);
// closed when the object goes.
class WritableFile {
public:
    WritableFile() = default;
    WritableFile(int descriptor, std::filesystem::path path)
        : m_fd(descriptor), m_path(std::move(path)) {}

    // Opens `path` for writing, creating it when missing; nothing is cut or written.
    static Result<WritableFile> open(const std::filesystem::path& path);
    // Writes `bytes` from byte `offset` on, leaving the rest as it is; nothing is flushed.
    Result<void> write_at(std::uint64_t offset, std::string_view bytes);
    // Cuts or extends the file to `length` bytes.
    Result<void> cut(std::uint64_t length);
    // Flushes the file's data to the disk.
    Result<void> sync();

private:
    Descriptor m_fd;
    // For the test log of flushes.
    std::filesystem::path m_path;
};

// Opens `path` for reading when it is a regular file; a FIFO, device or folder fails (EINVAL,
// EISDIR) without blocking.
Result<ReadOnlyFile> open_regular_file(const std::filesystem::path& path);

// A folder held open, so that entries are made inside it by name and never through a symbolic
// link that stands, or comes to stand, in its place. Closed when the object goes.
class OpenFolder {
public:
    OpenFolder() = default;
    explicit OpenFolder(int descriptor) : m_fd(descriptor) {}

    int descriptor() const { return m_fd.get(); }

private:
    Descriptor m_fd;
};

// Makes `path` and its missing parents and opens it. Links within `path` itself are followed: the
// path is the caller's own.
Result<OpenFolder> make_and_open_folder(const std::filesystem::path& path);

// Makes the folder `name` (one path component, no separator) inside `parent` when it is missing,
// and opens it; a symbolic link or a file standing there fails (ELOOP, ENOTDIR) and is left alone.
Result<OpenFolder> make_and_open_subfolder(const OpenFolder& parent, const std::string& name);

// A regular file being written; closed when the object goes (finish_file reports the close).
class NewFile {
public:
    NewFile() = default;
    explicit NewFile(int descriptor) : m_fd(descriptor) {}

    bool is_open() const { return m_fd.get() >= 0; }
    int descriptor() const { return m_fd.get(); }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return m_fd.release(); }

private:
    Descriptor m_fd;
};

// Creates the regular file `name` (one path component) inside `parent`, open for writing and
// readable by its owner only until finish_file. Whatever non-folder entry stood under that name is
// removed first, so an existing file is replaced and a symbolic or hard link standing there is
// replaced, never written through. A folder of that name fails (EISDIR).
Result<NewFile> create_file_in(const OpenFolder& parent, const std::string& name);

// Where open_file_for_writing starts writing.
enum class WriteFrom {
    // At the first byte: whatever the file held is dropped.
    start,
    // After the last byte the file holds: every write goes to its end.
    end,
};

// Opens the file `path` for writing, created when missing (permission bits 0666 as the process's
// umask lets them through). Nothing is flushed to the disk; the system failure otherwise.
Result<NewFile> open_file_for_writing(const std::filesystem::path& path, WriteFrom from);

// Writes all of `bytes`, retrying interrupted and short writes.
Result<void> write_to_file(NewFile& file, std::string_view bytes);

// Closes the file and reports a failure of the close.
Result<void> close_file(NewFile& file);

// Sets the file's permission bits to `mode` & 0777 (never setuid, setgid or sticky) and closes it;
// reports a failure of either.
Result<void> finish_file(NewFile& file, unsigned mode);

// Renames `from` to `to` in one step, replacing a file that `to` names.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Test seam: the next rename_file() onto `to` fails with `code` and renames nothing; renames
// onto it after that one go through again. reset_rename_failure_for_tests() drops a failure not
// yet used. Not a user setting.
void fail_next_rename_for_tests(const std::filesystem::path& to, int code);
void reset_rename_failure_for_tests();

// Test seam: from start_file_log_for_tests() on, write_file_synced(), sync_file(), sync_folder()
// and rename_file() note what they did, in order: "flush PATH", "flush folder PATH",
// "rename FROM TO". stop_file_log_for_tests() hands the notes over and ends the log.
void start_file_log_for_tests();
std::vector<std::string> stop_file_log_for_tests();

// A shared library opened while the program runs, by its file name (found as the system finds the
// libraries a program is linked with); it stays open for the rest of the process. The system's
// reason when it cannot be opened.
Result<void*> open_library(const char* name);
// The address of `name` in a library of open_library(); nothing when it has none.
void* library_symbol(void* library, const char* name);

// Fills `bytes` from the system's source of random bytes (once it is seeded); the system failure
// otherwise.
Result<void> random_bytes(std::span<unsigned char> bytes);

// Seconds since 1970-01-01 by the system clock; 0 when the clock is earlier.
std::uint64_t unix_time_seconds();

// ---- Child processes and TCP connections ----

// Starts `argv[0]` with the arguments `argv[1..]`, each passed as it stands: no shell, no quoting.
// A program name without "/" is looked up in the folders of PATH, the first executable file
// winning. The child runs in a session of its own with this process's working folder,
// environment and standard handles, and no other open file of this process; it is never waited
// for, outlives this process and leaves no zombie. Fails with the system's text when the
// program cannot be found or its exec fails (an empty `argv` is refused).
Result<void> start_detached(const std::vector<std::string>& argv);

// One address of a TCP peer (IPv4 or IPv6), as the system stores it.
struct SocketAddress {
    std::string bytes; // the sockaddr structure
};

// The addresses of `host` at `port`, in the resolver's order: a host that reads as an IPv4 or
// IPv6 address is taken as it is, any other is looked up by the system's name resolution, which
// may block for a long time. Fails (kind connection) when nothing is found.
Result<std::vector<SocketAddress>> resolve_tcp(const std::string& host, std::uint16_t port);

using Deadline = std::chrono::steady_clock::time_point;

// A connected TCP socket whose waits all end at a deadline (a failure of kind timeout). Closed
// when destroyed.
class TcpStream {
public:
    // Connects to `address`; fails with the system's text or the timeout.
    static Result<TcpStream> connect(const SocketAddress& address, Deadline deadline);

    TcpStream(TcpStream&&) noexcept = default;
    TcpStream& operator=(TcpStream&&) noexcept = default;

    // Writes every byte; a write that accepts none fails.
    Result<void> write_all(std::string_view bytes, Deadline deadline);
    // Reads at most `size` bytes into `buffer`, repeating interrupted reads; 0 at the end of the
    // stream.
    Result<std::size_t> read_some(char* buffer, std::size_t size, Deadline deadline);

private:
    explicit TcpStream(Descriptor fd) : m_fd(std::move(fd)) {}
    Descriptor m_fd;
};

// Runs `body` on a new thread whose stack is `stack_bytes` long and waits until it ends. Fails,
// without running `body`, when no such thread can be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Lets a program file start: every class of user that may read it may also run it (never
// setuid, setgid or sticky). Succeeds without change where programs need no such bit.
Result<void> make_executable(const std::filesystem::path& path);

} // namespace tolvek::platform
