#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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
    MemorySeamReset reset;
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

TEST(Platform, ClassifiesOsErrors) {
    struct Case {
        int code;
        OsErrorClass expected;
    };
    const Case cases[] = {
        {ENOSPC, OsErrorClass::disk_full},
        {EDQUOT, OsErrorClass::disk_full},
        {EACCES, OsErrorClass::access_denied},
        {EPERM, OsErrorClass::access_denied},
        {EBUSY, OsErrorClass::access_denied},
        {ETXTBSY, OsErrorClass::access_denied},
        {ENOENT, OsErrorClass::other},
        {EEXIST, OsErrorClass::other},
        {EIO, OsErrorClass::other},
        {0, OsErrorClass::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(classify_os_error(c.code), c.expected);
    }
}

TEST(Platform, OsErrorTextIsTheSystemsWordsOnly) {
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(os_error_text(987654), "Unknown error 987654");
}

TEST(Platform, EnvTellsUnsetFromEmpty) {
    const char* name = "TOLVEK_PLATFORM_TEST_VARIABLE";
    {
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

class PlatformFiles : public test::TempDirTest {};

TEST_F(PlatformFiles, WriteFileSyncedReplacesARegularFile) {
    const auto path = dir() / "file";
    ASSERT_TRUE(write_file_synced(path, "first, longer"));
    ASSERT_TRUE(write_file_synced(path, "second"));
    EXPECT_EQ(test::read_text(path), "second");
}

// A FIFO where a temporary file should go: the write fails at once and puts nothing into it.
TEST_F(PlatformFiles, WriteFileSyncedRefusesAFifoWithoutWaiting) {
    struct Case {
        std::string name;
        bool reader_open;
    };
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
            if (returned.wait())
                return;
            released = true;
            const int late = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            returned.wait();
            ::close(late);
        });
        Result<void> written = write_file_synced(fifo, "data");
        returned.open();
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
    const auto fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto file = dir() / "file";
    test::write_text(file, "text");
    EXPECT_EQ(read_file(file), std::string("text"));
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

} // namespace
} // namespace tolvek::platform
