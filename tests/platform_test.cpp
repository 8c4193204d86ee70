/*
 * Checks the thin layer over the operating system: memory size, error kinds, environment, clock,
 * threads, file access, random bytes and shared libraries. Most tests make one call and compare
 * the answer with what Linux itself reports. The FIFO tests add a watchdog thread that frees a
 * blocked call after a guard time, so a mistake shows up as a failure and not as a hang. The
 * memory test replaces an answer shared by the whole process and has to put it back.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/sync.h"
#include "support/temp_dir.h"

namespace tolvek::platform {
namespace {

// Puts the system's own answer back however the test ends.
struct MemorySeamReset {
    ~MemorySeamReset() { reset_installed_memory_for_tests(); }
};

TEST(Platform, InstalledMemorySeam) {
    // Declared before the first set, so its destructor also runs when an ASSERT leaves the test
    // early. Otherwise later tests in this process would see the made-up size.
    MemorySeamReset reset;
    // Sizes are in KiB, so the first is 16 * 1024 * 1024 KiB, or 16 GiB. An empty answer is itself
    // an answer to give back: it does not bring the system's own one back.
    const std::optional<std::uint64_t> answers[] = {
        std::uint64_t{16 * 1024 * 1024},
        std::nullopt, // the question fails
        std::uint64_t{0},
        std::uint64_t{1},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer ? std::to_string(*answer) : "nothing");
        set_installed_memory_for_tests(answer);
        EXPECT_EQ(installed_memory_kib(), answer);
    }
    reset_installed_memory_for_tests();
    auto real = installed_memory_kib();
    ASSERT_TRUE(real.has_value());
    EXPECT_GT(*real, 0U);
}

TEST(Platform, SystemErrorsTakeTheKindOfTheirCode) {
    struct Case {
        int code;
        ErrorKind expected;
    };
    // Only ENOENT counts as not found; ENOTDIR falls to the general kind. A busy file or a running
    // program is treated like a denied access. Even code 0 gives a system error here.
    const Case cases[] = {
        {ENOSPC, ErrorKind::disk_full},
        {EDQUOT, ErrorKind::disk_full},
        {EACCES, ErrorKind::access_denied},
        {EPERM, ErrorKind::access_denied},
        {EBUSY, ErrorKind::access_denied},
        {ETXTBSY, ErrorKind::access_denied},
        {ENOENT, ErrorKind::not_found},
        {ENOTDIR, ErrorKind::system},
        {EEXIST, ErrorKind::system},
        {EIO, ErrorKind::system},
        {0, ErrorKind::system},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Error error = system_error(c.code);
        EXPECT_EQ(error.kind, c.expected);
        EXPECT_EQ(error.code, c.code);
        EXPECT_TRUE(is_system_failure(error));
        // The text is the system's words with the number behind them, as in "No such file or
        // directory (os error 2)".
        EXPECT_EQ(error.text, os_error_text(c.code) + " (os error " + std::to_string(c.code) + ")");
    }
    // The overload for std::error_code has to sort its codes in the same way as the one for plain
    // numbers.
    EXPECT_EQ(system_error(std::make_error_code(std::errc::no_space_on_device)).kind,
              ErrorKind::disk_full);
}

TEST(Platform, OsErrorTextIsTheSystemsWordsOnly) {
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(os_error_text(987654), "Unknown error 987654");
}

TEST(Platform, EnvTellsUnsetFromEmpty) {
    const char* name = "TOLVEK_PLATFORM_TEST_VARIABLE";
    {
        // A null value stands for a variable that is not set, which env must tell apart from one
        // set to nothing.
        test::ScopedEnv unset(name, nullptr);
        EXPECT_EQ(env(name), std::nullopt);
    }
    {
        test::ScopedEnv empty(name, "");
        EXPECT_EQ(env(name), std::optional<std::string>(""));
    }
    {
        test::ScopedEnv set(name, " a b ");
        EXPECT_EQ(env(name), std::optional<std::string>(" a b "));
    }
}

TEST(Platform, UnixTimeIsInSeconds) {
    auto before = static_cast<std::uint64_t>(std::time(nullptr));
    auto now = unix_time_seconds();
    auto after = static_cast<std::uint64_t>(std::time(nullptr));
    // time() may read a coarser clock that lags by a tick.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after + 1);
}

TEST(Platform, RunsABodyOnAThreadWithTheStackAskedFor) {
    std::size_t stack = 0;
    std::thread::id body_thread;
    // The body writes to locals of this test by reference, so the call may return only when the
    // body has ended.
    Result<void> ran = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        body_thread = std::this_thread::get_id();
        pthread_attr_t attributes;
        // Asks for the attributes of the running thread, and so for the stack it really has. A
        // failed ASSERT leaves just the lambda; stack then stays 0 and the check of its size below
        // fails too.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_GE(stack, 8u * 1024 * 1024);
    // Some room above the 8 MiB asked for is accepted, but not a full MiB.
    EXPECT_LT(stack, 9u * 1024 * 1024);
}

TEST(Platform, AThreadThatCannotBeCreatedRunsNothing) {
    bool ran_body = false;
    // No address space holds a stack this large.
    Result<void> ran = run_on_thread_with_stack(std::size_t{1} << 62, [&] { ran_body = true; });
    ASSERT_FALSE(ran);
    // The failure comes back as an error value, and the body must not be run on the calling thread
    // instead.
    EXPECT_EQ(ran.error().kind, ErrorKind::system);
    EXPECT_FALSE(ran_body);
}

} // namespace
} // namespace tolvek::platform

namespace tolvek::platform {
namespace {

class MakeExecutable : public test::TempDirTest {};

TEST_F(MakeExecutable, AddsRunBitsWhereReadBitsAreAndDropsSpecialBits) {
    namespace fs = std::filesystem;
    struct Case {
        fs::perms before;
        fs::perms after;
    };
    using P = fs::perms;
    // As octal modes: 0644 becomes 0755, 0600 becomes 0700, 0750 stays, and 04400 becomes 0500. A
    // run bit is added only where the same group of users may read, and the set-uid bit goes.
    const Case cases[] = {
        {P::owner_read | P::owner_write | P::group_read | P::others_read,
         P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
        {P::owner_read | P::owner_write, P::owner_all},
        {P::owner_all | P::group_read | P::group_exec,
         P::owner_all | P::group_read | P::group_exec},
        {P::owner_read | P::set_uid, P::owner_read | P::owner_exec},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        const fs::path file = dir() / ("program" + std::to_string(i++));
        test::write_text(file, "#!/bin/sh\n");
        // Replaces the whole mode, so the umask has no say in what the case starts from. It comes
        // after the write because a case may leave the file without a write bit.
        fs::permissions(file, c.before, fs::perm_options::replace);
        ASSERT_TRUE(make_executable(file));
        EXPECT_EQ(fs::status(file).permissions(), c.after);
    }
    auto missing = make_executable(dir() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

class PlatformFiles : public test::TempDirTest {};

TEST_F(PlatformFiles, WriteFileSyncedReplacesARegularFile) {
    const auto path = dir() / "file";
    ASSERT_TRUE(write_file_synced(path, "first, longer"));
    // The second text is shorter than the first, so a write that did not cut the file would leave
    // the tail of "first, longer" behind.
    ASSERT_TRUE(write_file_synced(path, "second"));
    EXPECT_EQ(test::read_text(path), "second");
}

// A FIFO where a temporary file should go: the write fails at once and puts nothing into it.
TEST_F(PlatformFiles, WriteFileSyncedRefusesAFifoWithoutWaiting) {
    struct Case {
        std::string name;
        bool reader_open;
    };
    // Without a reader, opening a FIFO for writing blocks, or fails at once in non-blocking mode.
    // With a reader it succeeds, so the second case can be refused only by looking at what kind of
    // file it is.
    const std::vector<Case> cases = {{"no reader", false}, {"a reader waiting", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fifo = dir() / ("fifo-" + std::to_string(c.reader_open));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const int reader = c.reader_open ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        // Should the write wait for a reader, one comes after the guard time, so that the test
        // fails instead of hanging.
        test::Gate returned;
        bool released = false;
        std::thread watchdog([&] {
            // A true answer means that the write returned in time. Otherwise the guard time has
            // run out and the write is still waiting.
            if (returned.wait())
                return;
            released = true;
            const int late = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            // Keeps the late reader open until the write is over; closing it sooner would break
            // the pipe under the writer.
            returned.wait();
            ::close(late);
        });
        Result<void> written = write_file_synced(fifo, "data");
        returned.open();
        // After the join, released can be read without a lock.
        watchdog.join();
        EXPECT_FALSE(released);
        EXPECT_FALSE(written);
        if (reader >= 0) {
            char byte = 0;
            EXPECT_EQ(::read(reader, &byte, 1), 0); // the end, with no byte before it
            ::close(reader);
        }
    }
}

// What stands in a file's place in the home folder is read only when it is a regular file: a FIFO
// would wait for a writer.
TEST_F(PlatformFiles, ReadFileTakesOnlyARegularFile) {
    // This FIFO has no writer, so a plain open for reading would wait for one.
    const auto fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto file = dir() / "file";
    test::write_text(file, "text");
    EXPECT_EQ(read_file(file), std::string("text"));
    // Both must be refused without waiting. The watchdog works on the FIFO in either pass; for the
    // folder it is not expected to be needed.
    for (const auto& path : {fifo, dir()}) {
        SCOPED_TRACE(path.string());
        // Should the read wait for a writer, one comes after the guard time, so that the test
        // fails instead of hanging.
        test::Gate returned;
        bool released = false;
        std::thread watchdog([&] {
            if (returned.wait())
                return;
            released = true;
            // Opening the write end lets a blocked reader go on, and closing it again gives that
            // reader the end of the file.
            const int late = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ::close(late);
        });
        Result<std::string> read = read_file(path);
        returned.open();
        watchdog.join();
        EXPECT_FALSE(released);
        EXPECT_FALSE(read);
    }
}

// A file is read into the memory handed over, whatever that held; a longer file than the limit is
// refused.
TEST_F(PlatformFiles, ReadFileTakesTheMemoryItIsGiven) {
    const auto file = dir() / "file";
    test::write_text(file, "short");
    std::string storage(100000, 'x');
    const char* memory = storage.data();
    Result<std::string> read = read_file(file, default_read_limit, std::move(storage));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "short");
    // The same address shows that the memory was reused. At 100000 bytes the string lies on the
    // heap, so moving it keeps its address, and the 100000 old letters must not show behind the 5
    // new ones.
    EXPECT_EQ(read->data(), memory);
    // The file has 5 bytes: a limit of 4 refuses it instead of cutting it, and a limit of 5 takes
    // it.
    EXPECT_FALSE(read_file(file, 4));
    EXPECT_EQ(read_file(file, 5), std::string("short"));
}

TEST(Platform, RandomBytesFillTheWholeSpan) {
    std::vector<unsigned char> a(64, 0), b(64, 0);
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    // 512 random bits twice alike, or all zero, do not happen.
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<unsigned char>(64, 0));
}

TEST(Platform, LibrariesOpenByNameAndGiveTheirSymbols) {
    Result<void*> libc = open_library("libc.so.6");
    ASSERT_TRUE(libc) << libc.error().text;
    EXPECT_NE(library_symbol(*libc, "strlen"), nullptr);
    // An unknown symbol gives a null pointer and no error, so callers have to test the pointer
    // before they use it.
    EXPECT_EQ(library_symbol(*libc, "no_such_symbol_in_libc"), nullptr);
    Result<void*> missing = open_library("libno-such-library.so.0");
    ASSERT_FALSE(missing);
    // The error has to name the library, so that a message shows which one is missing.
    EXPECT_NE(missing.error().text.find("libno-such-library.so.0"), std::string::npos);
}

} // namespace
} // namespace tolvek::platform
