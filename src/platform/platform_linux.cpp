/*
 * Linux side of the platform layer: it wraps system calls for files, folders, memory size, random
 * bytes, shared libraries and threads so that failures come back as error values. A failing call's
 * errno goes straight into system_error at the bottom, which sorts it into a kind, before a local
 * Descriptor closes its file on the way out. File work mostly opens first and then checks the open
 * descriptor, so that the check and the later reads or writes concern the same file. The test
 * seams (memory size, file log, planned rename failure) are process-wide objects, each guarded by
 * its own mutex.
 */
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <utility>

namespace tolvek::platform {

// Copies the value out, because the pointer from getenv may stop being valid once the environment
// is changed.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

namespace {

struct MemoryOverride {
    // Guards both fields below, so that a reader sees them change together.
    std::mutex mutex;
    // Kept apart from `kib`, since an override of "nothing" is itself an answer a test can ask
    // for.
    bool active = false;
    std::optional<std::uint64_t> kib;
};

MemoryOverride& memory_override() {
    static MemoryOverride instance;
    return instance;
}

// Takes the MemTotal line of /proc/meminfo, which is already in KiB, and asks sysinfo() only when
// the file cannot be opened or has no such line.
std::optional<std::uint64_t> meminfo_total_kib() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemTotal:", 0) != 0)
            continue;
        // The 9 characters of "MemTotal:" are skipped; the stream then passes over the padding and
        // stops before the unit, so "MemTotal:   16384 kB" gives 16384.
        std::istringstream fields(line.substr(9));
        std::uint64_t kib = 0;
        if (fields >> kib)
            return kib;
        // A MemTotal line without a number ends the search with no answer; sysinfo() is not tried
        // then.
        return std::nullopt;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return std::nullopt;
    // totalram counts blocks of mem_unit bytes: 4194304 blocks of 4096 bytes are 17179869184
    // bytes, or 16777216 KiB. Widening to 64 bits first keeps the product from overflowing where
    // the field is narrower.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit / 1024;
}

} // namespace

std::optional<std::uint64_t> installed_memory_kib() {
    auto& o = memory_override();
    {
        // The lock ends with this block, so the system is asked without holding it.
        std::lock_guard lock(o.mutex);
        if (o.active)
            return o.kib;
    }
    return meminfo_total_kib();
}

void set_installed_memory_for_tests(std::optional<std::uint64_t> kib) {
    auto& o = memory_override();
    std::lock_guard lock(o.mutex);
    o.active = true;
    o.kib = kib;
}

void reset_installed_memory_for_tests() {
    auto& o = memory_override();
    std::lock_guard lock(o.mutex);
    o.active = false;
    o.kib.reset();
}

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text);
}

namespace {

// Notes are kept only while `active` is set; the mutex keeps their order whole when several
// threads write files.
struct FileLog {
    std::mutex mutex;
    bool active = false;
    std::vector<std::string> notes;
};

FileLog& file_log() {
    static FileLog instance;
    return instance;
}

// Callers come here after their system call succeeded, so a failed flush or rename leaves no note.
void note_file_event(std::string note) {
    auto& log = file_log();
    std::lock_guard lock(log.mutex);
    if (log.active)
        log.notes.push_back(std::move(note));
}

// Expects the mode of something already known not to be a regular file; the two codes let a caller
// tell a folder from the rest.
Error not_regular_error(mode_t mode) {
    return system_error(S_ISDIR(mode) ? EISDIR : EINVAL);
}

// Writes every byte, going on after an interrupted or partial write.
Result<void> write_all_bytes(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Starts after what is already written: if 4 of 10 bytes went through, the next call
        // offers the 6 from position 4.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                              std::string storage) {
    // Asked first, so that a FIFO or a device is never opened at all.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return tl::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode))
        return tl::unexpected(not_regular_error(info.st_mode));
    // Should the name have changed meanwhile, opening does not wait on what it now names.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    // Asked again on the open descriptor, because the name may have come to mean another file
    // since stat(). The size used from here on is that of the file actually read.
    if (::fstat(fd.get(), &info) != 0)
        return tl::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode))
        return tl::unexpected(not_regular_error(info.st_mode));
    // This check also sets up the growth loop below: from here `out` never holds more than
    // `max_bytes`, so `max_bytes - out.size()` cannot wrap around.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return tl::unexpected(system_error(EFBIG));
    // Moving and clearing keeps the capacity the caller handed in, so a large enough string is
    // reused without a new allocation.
    std::string out = std::move(storage);
    out.clear();
    // A little room past the end lets a JSON parser read the text where it lies.
    out.reserve(static_cast<std::size_t>(info.st_size) + 64);
    // Read straight into the text, not through a buffer of its own.
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // A file cut short meanwhile gives what it still held.
    out.resize(got);
    // A file that grows while it is read is held to the same limit.
    char buffer[65536];
    // Runs at least one read even when the expected size was reached, since only a read of 0
    // proves the end. A file that reports size 0 but has content, as many under /proc do, is read
    // wholly here.
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        if (n == 0)
            break;
        // With a limit of 100 and 90 bytes held, a block of 10 is still taken and one of 11 fails.
        if (static_cast<std::uint64_t>(n) > max_bytes - out.size())
            return tl::unexpected(system_error(EFBIG));
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Without O_CREAT a missing file is simply a failed open. O_NONBLOCK makes a FIFO without a reader
// fail instead of waiting for one.
bool opens_for_writing(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return fd.get() >= 0;
}

// The view given to `take` points into `buffer` and is overwritten by the next read, so `take`
// must copy what it wants to keep. `buffer` needs at least one byte: a read of length 0 returns 0,
// which counts as the end of the file. Blocks already handed over are not taken back when a later
// read fails.
Result<void> read_regular_file(const std::filesystem::path& path, std::span<char> buffer,
                               const std::function<void(std::string_view block)>& take) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return tl::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode))
        return tl::unexpected(system_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        if (got == 0)
            return {};
        take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

bool is_read_only_file(const std::filesystem::path& path) {
    struct stat info {};
    // Only ENOENT counts as missing; another failure, such as a parent folder that may not be
    // searched, answers true.
    if (::stat(path.c_str(), &info) != 0)
        return errno != ENOENT;
    // Mode 0444 has none of the bits of 0222 and ends here. The superuser would pass the access
    // check below, so the bits have to be looked at first.
    if ((info.st_mode & 0222) == 0)
        return true;
    // AT_EACCESS asks with the effective user and group, the ones an actual open would be judged
    // by.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
    // O_NONBLOCK: a FIFO standing at the path must fail at once, not wait for a reader.
    Descriptor fd(::open(path.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return tl::unexpected(system_error(errno));
    // A FIFO with a reader would take the bytes away, or block once its buffer is full.
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return tl::unexpected(system_error(EINVAL));
    TRY_VOID(write_all_bytes(fd.get(), bytes));
    // The flush has to follow the last write and precede the return, because callers rename the
    // file relying on its content being on the disk.
    if (::fsync(fd.get()) != 0)
        return tl::unexpected(system_error(errno));
    note_file_event("flush " + path.string());
    // Closed by hand to learn of a failure, which the destructor would swallow; release() first,
    // so that the destructor does not close the same number a second time.
    if (::close(fd.release()) != 0)
        return tl::unexpected(system_error(errno));
    return {};
}

Result<void> write_file_at(const std::filesystem::path& path, std::uint64_t offset,
                           std::string_view bytes) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    // An offset past the end is allowed: the gap then reads as zero bytes. O_TRUNC is left out
    // above so that bytes outside the written range survive.
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return tl::unexpected(system_error(errno));
    TRY_VOID(write_all_bytes(fd.get(), bytes));
    if (::close(fd.release()) != 0)
        return tl::unexpected(system_error(errno));
    return {};
}

Result<WritableFile> WritableFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return tl::unexpected(system_error(errno));
    return WritableFile(fd, path);
}

// pwrite takes its position with each call and leaves the descriptor's own position alone, so
// calls may come in any order of offsets. After a partial write both the data and the offset move
// on by `written`.
Result<void> WritableFile::write_at(std::uint64_t offset, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::pwrite(m_fd.get(), bytes.data() + written, bytes.size() - written,
                             static_cast<off_t>(offset + written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Bytes gained by extending read as zero.
Result<void> WritableFile::cut(std::uint64_t length) {
    if (::ftruncate(m_fd.get(), static_cast<off_t>(length)) != 0)
        return tl::unexpected(system_error(errno));
    return {};
}

Result<void> WritableFile::sync() {
    if (::fsync(m_fd.get()) != 0)
        return tl::unexpected(system_error(errno));
    note_file_event("flush " + m_path.string());
    return {};
}

Result<void> sync_file(const std::filesystem::path& path) {
    // Reading rights are enough, as fsync flushes the file's data whichever descriptor wrote it.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    if (::fsync(fd.get()) != 0)
        return tl::unexpected(system_error(errno));
    note_file_event("flush " + path.string());
    return {};
}

Result<void> sync_folder(const std::filesystem::path& path) {
    // An empty path stands for the current folder, which is what parent_path() gives for a bare
    // file name; open() would refuse the empty string. The note below still shows the path as
    // given.
    Descriptor fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    if (::fsync(fd.get()) != 0)
        return tl::unexpected(system_error(errno));
    note_file_event("flush folder " + path.string());
    return {};
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Moving an object onto itself must not close the descriptor it is about to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    // -1 marks an object that owns nothing, after release() or a failed open; 0 is a valid
    // descriptor and is closed too.
    if (m_fd >= 0)
        ::close(m_fd);
}

// Keeps asking until `capacity` bytes are there or the file ends, so a result below `capacity`
// tells the caller the end was reached. Using pread leaves no shared position to disturb.
Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, char* buffer,
                                          std::size_t capacity) const {
    std::size_t got = 0;
    while (got < capacity) {
        ssize_t n = ::pread(m_fd.get(), buffer + got, capacity - got,
                            static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Result<ReadOnlyFile> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO from waiting for a writer; it changes nothing for a regular file.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return tl::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode))
        return tl::unexpected(system_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    // O_NONBLOCK was only needed for the open; it is taken off again while the other status flags
    // stay as they are.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return tl::unexpected(system_error(errno));
    // For a moment two objects hold the same number; the release on the next line makes `file` the
    // sole owner, otherwise `fd` would close it on return.
    ReadOnlyFile file(fd.get(), static_cast<std::uint64_t>(info.st_size));
    (void)fd.release();
    return file;
}

Result<OpenFolder> make_and_open_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return tl::unexpected(system_error(errno));
    return OpenFolder(fd);
}

Result<OpenFolder> make_and_open_subfolder(const OpenFolder& parent, const std::string& name) {
    // EEXIST is let through because an existing folder is fine; whether the entry really is one is
    // decided by the open that follows.
    if (::mkdirat(parent.descriptor(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return tl::unexpected(system_error(errno));
    // O_NOFOLLOW refuses a symbolic link at `name` and O_DIRECTORY anything else that is no
    // folder. Working from the parent's descriptor keeps this in the same folder even if its path
    // is renamed meanwhile.
    int fd = ::openat(parent.descriptor(), name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return tl::unexpected(system_error(errno));
    return OpenFolder(fd);
}

Result<NewFile> create_file_in(const OpenFolder& parent, const std::string& name) {
    // O_EXCL makes the open succeed only if it creates the file itself, so an existing entry, even
    // a dangling link, is reported and not opened.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent.descriptor(), name.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Unlinking replaces a link instead of writing through it, and lets a read-only or
        // running file be replaced the way a fresh unpack would.
        if (::unlinkat(parent.descriptor(), name.c_str(), 0) != 0)
            return tl::unexpected(system_error(errno));
        // Tried once more only: if another entry took the name in between, the caller gets EEXIST.
        // A folder never gets this far, since unlinkat without AT_REMOVEDIR refuses it.
        fd = ::openat(parent.descriptor(), name.c_str(), flags, 0600);
    }
    if (fd < 0)
        return tl::unexpected(system_error(errno));
    return NewFile(fd);
}

Result<NewFile> open_file_for_writing(const std::filesystem::path& path, WriteFrom from) {
    // With O_APPEND the system moves each write to the current end, even when another process has
    // lengthened the file since.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                      (from == WriteFrom::start ? O_TRUNC : O_APPEND);
    Descriptor fd(::open(path.c_str(), flags, 0666));
    if (fd.get() < 0)
        return tl::unexpected(system_error(errno));
    return NewFile(fd.release());
}

Result<void> write_to_file(NewFile& file, std::string_view bytes) {
    return write_all_bytes(file.descriptor(), bytes);
}

// The object gives up its descriptor before the result is known, so is_open() is false afterwards
// even on failure. A close must not be repeated on Linux, where the number is already free and may
// belong to another file.
Result<void> close_file(NewFile& file) {
    if (::close(file.release()) != 0)
        return tl::unexpected(system_error(errno));
    return {};
}

Result<void> finish_file(NewFile& file, unsigned mode) {
    // Set through the descriptor, so the mode lands on the file that was written whatever its name
    // now points to, and the umask plays no part: 04755 becomes 0755. If this fails the file stays
    // open until its owner goes.
    if (::fchmod(file.descriptor(), static_cast<mode_t>(mode & 0777)) != 0)
        return tl::unexpected(system_error(errno));
    if (::close(file.release()) != 0)
        return tl::unexpected(system_error(errno));
    return {};
}

namespace {

struct RenameFailure {
    std::mutex mutex;
    // The target path and the code to fail with; at most one failure is planned, and a newer one
    // replaces it.
    std::optional<std::pair<std::filesystem::path, int>> next;
};

RenameFailure& rename_failure() {
    static RenameFailure instance;
    return instance;
}

// The code a test asked the rename onto `to` to fail with, once; 0 otherwise.
int planned_rename_failure(const std::filesystem::path& to) {
    auto& f = rename_failure();
    std::lock_guard lock(f.mutex);
    // Paths are compared as written, not resolved: a failure planned for "a/b" does not hit a
    // rename onto "./a/b". A rename onto another path leaves the plan in place.
    if (!f.next || f.next->first != to)
        return 0;
    const int code = f.next->second;
    f.next.reset();
    return code;
}

} // namespace

void fail_next_rename_for_tests(const std::filesystem::path& to, int code) {
    auto& f = rename_failure();
    std::lock_guard lock(f.mutex);
    f.next = std::make_pair(to, code);
}

void reset_rename_failure_for_tests() {
    auto& f = rename_failure();
    std::lock_guard lock(f.mutex);
    f.next.reset();
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Looked up before the real rename, so a planned failure leaves both files untouched and adds
    // no note.
    if (const int code = planned_rename_failure(to); code != 0)
        return tl::unexpected(system_error(code));
    if (::rename(from.c_str(), to.c_str()) != 0)
        return tl::unexpected(system_error(errno));
    note_file_event("rename " + from.string() + " " + to.string());
    return {};
}

void start_file_log_for_tests() {
    auto& log = file_log();
    std::lock_guard lock(log.mutex);
    log.active = true;
    // Notes left from an earlier log are dropped, so each log starts empty.
    log.notes.clear();
}

std::vector<std::string> stop_file_log_for_tests() {
    auto& log = file_log();
    std::lock_guard lock(log.mutex);
    log.active = false;
    return std::exchange(log.notes, {});
}

Result<void*> open_library(const char* name) {
    // RTLD_NOW resolves the library's functions at once, so a missing one shows up here and not at
    // its first call; RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror() describes the latest failure and clears it, so it is asked once and straight
        // away; the library's name stands in if there is no text.
        const char* reason = ::dlerror();
        return fail(std::string(reason != nullptr ? reason : name));
    }
    return library;
}

void* library_symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

Result<void> random_bytes(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // Flags 0 waits until the system's source is seeded. Large requests may be cut short or
        // interrupted, hence the loop.
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t unix_time_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Without the test a clock before 1970 would turn into a huge unsigned number.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {

// Has the signature pthread_create asks for. The pointer stays valid because
// run_on_thread_with_stack does not return before the thread has ended.
void* run_thread_body(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return nullptr;
}

} // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    // The pthread functions return their error code and do not set errno, so the returned value is
    // what goes into the error.
    if (int code = pthread_attr_init(&attributes); code != 0)
        return tl::unexpected(system_error(code));
    int code = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // A refused stack size, such as one below the system's minimum, skips the start and keeps its
    // code, so `body` is not run on a stack of another size. The attributes are destroyed on both
    // paths.
    if (code == 0)
        code = pthread_create(&thread, &attributes, run_thread_body,
                              const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    if (code != 0)
        return tl::unexpected(system_error(code));
    if (int joined = pthread_join(thread, nullptr); joined != 0)
        return tl::unexpected(system_error(joined));
    return {};
}

Result<void> make_executable(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return tl::unexpected(system_error(errno));
    // Each class that may read gains the right to run: 0640 becomes 0750 and 0644 becomes 0755.
    mode_t mode = info.st_mode & 0777;
    if (mode & S_IRUSR)
        mode |= S_IXUSR;
    if (mode & S_IRGRP)
        mode |= S_IXGRP;
    if (mode & S_IROTH)
        mode |= S_IXOTH;
    // Compared with all 12 bits, so a file of mode 04755 does not count as unchanged and is set to
    // 0755, while a plain 0755 needs no call.
    if (mode == (info.st_mode & 07777))
        return {};
    if (::chmod(path.c_str(), mode) != 0)
        return tl::unexpected(system_error(errno));
    return {};
}

} // namespace tolvek::platform

namespace tolvek {

namespace {

// Codes not listed here fall under `system`. An exhausted quota counts as a full disk, since in
// both cases no more can be written.
ErrorKind os_error_kind(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return ErrorKind::disk_full;
    // A running program's file answers ETXTBSY and a mounted one EBUSY: both are files in use.
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
        return ErrorKind::access_denied;
    case ENOENT:
        return ErrorKind::not_found;
    default:
        return ErrorKind::system;
    }
}

} // namespace

// On Linux code 2 gives the kind not_found and, in English, the text "No such file or directory
// (os error 2)"; the number itself is kept in the error as well.
Error system_error(int code) {
    return Error{os_error_kind(code),
                 platform::os_error_text(code) + " (os error " + std::to_string(code) + ")", code};
}

// Only the number is used and the category is ignored, so `ec` must carry an errno value, as the
// errors of std::filesystem do here.
Error system_error(const std::error_code& ec) {
    return system_error(ec.value());
}

} // namespace tolvek
