/*
 * Checks the hashing of files on disk, the comparison with an expected checksum and the length
 * lookup. Files are written to the fixture's temporary folder, and the comparison has three
 * outcomes to tell apart: a match, a mismatch and a failure to read.
 */
#include "files/file_checksum.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvek {
namespace {

const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FileChecksumTest : public test::TempDirTest {};

TEST_F(FileChecksumTest, HashesTheFileInLowerCaseHex) {
    test::write_text(dir() / "empty", "");
    test::write_text(dir() / "abc", "abc");
    EXPECT_EQ(sha256_file(dir() / "empty"), empty_sha);
    EXPECT_EQ(sha256_file(dir() / "abc"), abc_sha);

    // The reference digest is computed in memory with one update call, so a file of 200,000 bytes
    // is covered without a third constant.
    std::string many(200'000, 'a');
    Sha256 whole;
    ASSERT_TRUE(whole.valid());
    whole.update(many.data(), many.size());
    test::write_text(dir() / "many", many);
    EXPECT_EQ(sha256_file(dir() / "many"), whole.finish().value());
}

TEST_F(FileChecksumTest, MatchesIgnoringAsciiCase) {
    test::write_text(dir() / "abc", "abc");
    std::string upper = abc_sha;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(file_matches_sha256(dir() / "abc", upper), true);
    EXPECT_EQ(file_matches_sha256(dir() / "abc", empty_sha), false);
    // A digest cut to 63 digits is an ordinary mismatch, not an error.
    EXPECT_EQ(file_matches_sha256(dir() / "abc", abc_sha.substr(1)), false);
    EXPECT_TRUE(same_checksum("aBc", "AbC"));
    EXPECT_FALSE(same_checksum("abc", "abd"));
}

TEST_F(FileChecksumTest, MissingFilesAndFolders) {
    // A missing file counts as a mismatch, so a caller needs no existence check first.
    EXPECT_EQ(file_matches_sha256(dir() / "missing", empty_sha), false);
    // A folder exists but cannot be read as a file: that is a failure, not a mismatch.
    auto folder = file_matches_sha256(dir(), empty_sha);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::system);

    test::write_text(dir() / "five", "12345");
    EXPECT_EQ(existing_file_len(dir() / "five"), 5U);
    EXPECT_EQ(existing_file_len(dir() / "missing"), 0U);
}

} // namespace
} // namespace tolvek
