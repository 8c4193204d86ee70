#include "files/background_hasher.h"

#include <fstream>

#include <gtest/gtest.h>

#include "files/file_checksum.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;

class BackgroundHasherTest : public test::TempDirTest {
protected:
    // Creates `path`, then begins hashing it and writes `bytes` to it in pieces, publishing
    // each, as a download does.
    void write_published(BackgroundHasher& hasher, const fs::path& path, const std::string& bytes,
                         std::size_t upto) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        hasher.begin(path);
        for (std::size_t at = 0; at < upto; at += 10'000) {
            std::size_t n = std::min<std::size_t>(10'000, upto - at);
            out.write(bytes.data() + at, static_cast<std::streamsize>(n));
            out.flush();
            hasher.publish(at + n);
        }
    }
};

// One thread serves file after file, whether the one before was finished, abandoned half-way
// or simply followed by the next.
TEST_F(BackgroundHasherTest, ServesOneFileAfterAnother) {
    auto hasher = BackgroundHasher::start_idle();
    ASSERT_TRUE(hasher);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string bytes(250'000 + round, char('a' + round));
        fs::path done = dir() / std::string("done").append(std::to_string(round));
        fs::path dropped = dir() / std::string("dropped").append(std::to_string(round));

        write_published(*hasher, dropped, bytes, 120'000);
        if (round == 1)
            hasher->abandon();

        write_published(*hasher, done, bytes, bytes.size());
        EXPECT_EQ(hasher->finish(bytes.size()), sha256_file(done).value());
    }
}

} // namespace
} // namespace tolvek
