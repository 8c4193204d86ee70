/*
 * Checks that hashing a list of paths ahead of their use gives the same results as hashing each
 * path on its own. A HashAhead is built over the whole list with a window size, and results are
 * then taken by rising index. The taker may skip indexes or stop before the end.
 */
#include "files/hash_ahead.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files/file_checksum.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;

class HashAheadTest : public test::TempDirTest {};

// Every kind of path, in every window, taken in order or with gaps: each result is what hashing
// that path alone gives, and nothing blocks on a FIFO.
TEST_F(HashAheadTest, ResultsAreThoseOfEachPathAlone) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 40; ++i) {
        fs::path file = dir() / std::string("f").append(std::to_string(i));
        // Sizes run from 0 bytes for the first file to 39 * 7919 = 308841 for the last, so an
        // empty file is covered too.
        std::size_t size = static_cast<std::size_t>(i) * 7'919;
        test::write_text(file, std::string(size, char('a' + i % 26)));
        paths.push_back(file);
    }
    paths[3] = dir() / "missing";
    paths[7] = dir();
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0644), 0);
    paths[11] = dir() / "fifo";

    struct Case {
        std::string name;
        std::size_t window;
        std::size_t step;
    };
    // A window of 64 is wider than the list of 40. A step of 3 takes 0, 3, 6 and so on to 39,
    // which passes over the folder at 7 and the FIFO at 11.
    const Case cases[] = {{"window of one", 1, 1}, {"wide window", 64, 1}, {"every third", 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HashAhead hashes(paths, c.window);
        for (std::size_t i = 0; i < paths.size(); i += c.step) {
            SCOPED_TRACE(i);
            FileDigest got = hashes.take(i);
            FileDigest alone = hash_existing_file(paths[i]);
            EXPECT_EQ(got.exists, alone.exists);
            EXPECT_EQ(got.digest, alone.digest);
        }
    }
    FileDigest missing = hash_existing_file(paths[3]);
    EXPECT_FALSE(missing.exists);
    FileDigest folder = hash_existing_file(paths[7]);
    ASSERT_TRUE(folder.exists);
    ASSERT_FALSE(folder.digest);
    EXPECT_EQ(folder.digest.error().code, EISDIR);
    FileDigest fifo = hash_existing_file(paths[11]);
    ASSERT_TRUE(fifo.exists);
    ASSERT_FALSE(fifo.digest);
    EXPECT_EQ(fifo.digest.error().code, EINVAL);
    // Ties the reference itself to a plain SHA-256 of the file, since the loop above only compares
    // two results with each other.
    EXPECT_EQ(hash_existing_file(paths[1]).digest, sha256_file(paths[1]));
}

TEST_F(HashAheadTest, StopsWithResultsUntaken) {
    std::vector<fs::path> paths(500, dir() / "missing");
    { HashAhead hashes(paths, 8); }
    // The block above destroys a HashAhead before any take; this one goes with 499 of its 500
    // results untaken.
    HashAhead hashes(paths, 8);
    EXPECT_FALSE(hashes.take(0).exists);
}

} // namespace
} // namespace tolvek
