/*
 * Checks what unzip_archive leaves on disk, reports and returns. A test describes its entries, the
 * fixture writes them to an archive and unpacks it into a folder beside it, and the resulting
 * tree, contents and modes are compared. For failures the tests also pin down the remains: entries
 * before the failing one stay, later ones are absent. The tests at the end use archives of 600
 * entries, where the outcome has to equal that of unpacking one entry after another.
 */
#include "install/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"
#include "support/zip_bytes.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using test::ZipBytesEntry;

// The entry has no Unix mode, so it counts as made on DOS; tests set further fields on the
// returned value.
ZipBytesEntry file(std::string name, std::string data, std::uint16_t method = 0) {
    ZipBytesEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = method;
    return entry;
}

// Nothing but the name marks a folder, so it has to end in a slash or a backslash.
ZipBytesEntry folder(std::string name) {
    return file(std::move(name), "");
}

// Every path below `root`, relative, folders marked with a trailing "/", links with " -> ".
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // With error codes instead of exceptions, a missing root yields an empty list. The iterator
    // does not enter linked folders, so files behind a link are not listed as if they were in the
    // tree.
    for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
        std::string line = fs::relative(it->path(), root).generic_string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as a folder.
        if (it->is_symlink())
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            line += "/";
        out.push_back(line);
    }
    // Directory order is unspecified. Expected lists must be in this byte order too, a folder's
    // own line before its contents.
    std::sort(out.begin(), out.end());
    return out;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    // lstat looks at the entry itself, not at a link's target. The mask keeps the setuid, setgid
    // and sticky bits, so one that was wrongly taken over shows up in the comparison.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class UnzipArchiveTest : public test::TempDirTest {
protected:
    fs::path archive() const { return dir() / "in.zip"; }
    fs::path out() const { return dir() / "out"; }

    // Each call rewrites the archive but leaves the destination as it is. Tests that need a fresh
    // destination remove it first, and others build on what an earlier call left.
    Result<void> unzip(const std::vector<ZipBytesEntry>& entries) {
        test::write_zip(archive(), entries);
        return unzip_archive(archive(), out(), ignore_progress());
    }
};

TEST_F(UnzipArchiveTest, ExtractsFilesAndFoldersOfBothMethods) {
    const std::string big(100000, 'x'); // many chunks, deflated to little
    // An empty file written as a DEFLATE entry without any data.
    ZipBytesEntry no_data = file("empty-deflated", "", 8);
    // The writer still stores the short stream that compressing nothing produces, but the
    // directory now declares no compressed bytes at all. "empty-stream" is the counterpart whose
    // stream is declared.
    no_data.central_comp_size = 0;
    // No entry exists for pack/sub, so the folder has to come from the file's path. Backslashes
    // separate folders just as slashes do.
    ASSERT_TRUE(
        unzip({folder("pack/"), file("pack/a.txt", "stored"), file("pack\\sub\\b.cfg", big, 8),
               folder("config\\"), file("empty", ""), file("empty-stream", "", 8), no_data}));
    EXPECT_EQ(tree(out()),
              (std::vector<std::string>{"config/", "empty", "empty-deflated", "empty-stream",
                                        "pack/", "pack/a.txt", "pack/sub/", "pack/sub/b.cfg"}));
    EXPECT_EQ(read_text(out() / "pack/a.txt"), "stored");
    EXPECT_EQ(read_text(out() / "pack/sub/b.cfg"), big);
    EXPECT_EQ(read_text(out() / "empty"), "");
    EXPECT_EQ(read_text(out() / "empty-stream"), "");
    EXPECT_EQ(read_text(out() / "empty-deflated"), "");
}

TEST_F(UnzipArchiveTest, FilesKeepTheirUnixPermissionBitsOnly) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> unix_mode;
        unsigned expected;
    };
    // The low nine bits survive: 0106755 gives 0755 and 0101777 gives 0777. No mode, or a mode
    // without permission bits, gives 0644. The match is exact, so creating the file under the
    // process's umask is not enough: 022 would turn 0777 into 0755.
    const std::vector<Case> cases = {
        {"tool", 0100755, 0755},    {"readonly", 0100444, 0444}, {"plain", 0100640, 0640},
        {"setuid", 0106755, 0755},  {"sticky", 0101777, 0777},   {"dos", std::nullopt, 0644},
        {"no-bits", 0100000, 0644},
    };
    std::vector<ZipBytesEntry> entries;
    for (const auto& c : cases) {
        entries.push_back(file("bin/" + c.name, "#!/bin/sh\n"));
        entries.back().unix_mode = c.unix_mode;
    }
    ASSERT_TRUE(unzip(entries));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mode_of(out() / "bin" / c.name), c.expected);
    }
}

TEST_F(UnzipArchiveTest, SymlinkEntryBecomesAPlainFileHoldingItsTarget) {
    std::vector<ZipBytesEntry> entries = {file("link", "../../etc/passwd"), file("link/x", "y")};
    // 0120777 is the mode of a symbolic link, whose data is the target path. The type is ignored,
    // and the path becomes the file's text.
    entries[0].unix_mode = 0120777;
    auto result = unzip(entries);
    // The second entry needs "link" as a folder, where a file now stands.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::system);
    EXPECT_EQ(tree(out()), std::vector<std::string>{"link"});
    EXPECT_EQ(read_text(out() / "link"), "../../etc/passwd");
    // The link's 0777 is dropped with its type, whereas a regular file entry with these bits would
    // keep them.
    EXPECT_EQ(mode_of(out() / "link"), 0644u);
}

TEST_F(UnzipArchiveTest, SkipsUnsafeNamesAndWritesNothingOutside) {
    // Skipping is no failure, so the call succeeds. "a/../b.txt" stays inside after resolving and
    // becomes b.txt without a folder "a", while "a/../../evil3.txt" climbs out. The name with NUL
    // needs its length of 8 spelled out, since a plain literal would end at the NUL.
    ASSERT_TRUE(unzip({
        file("../evil.txt", "1"),
        file("..\\evil2.txt", "2"),
        file("/abs.txt", "3"),
        file("\\abs2.txt", "4"),
        file("C:\\x.txt", "5"),
        file("c:y.txt", "6"),
        file("\\\\server\\share\\z.txt", "7"),
        file("a/../../evil3.txt", "8"),
        file(std::string("nul\0.txt", 8), "9"),
        file("a/../b.txt", "kept"),
        file("sub/../../sub2/x", "10"),
    }));
    EXPECT_EQ(tree(out()), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(read_text(out() / "b.txt"), "kept");
    // The folder around the destination holds only the archive and the destination.
    EXPECT_EQ(tree(dir()), (std::vector<std::string>{"in.zip", "out/", "out/b.txt"}));
}

TEST_F(UnzipArchiveTest, ReportsEveryTwoHundredthExtractedEntry) {
    std::vector<ZipBytesEntry> entries;
    // Reports fall on indexes 0, 200 and 400. Entry 200 has a name that is skipped, so its report
    // is missing below, while the total still counts all 450 entries.
    for (int i = 0; i < 450; ++i)
        entries.push_back(file(i == 200 ? "../skipped" : "f" + std::to_string(i), "x"));
    test::write_zip(archive(), entries);
    std::vector<Progress> reports;
    ASSERT_TRUE(unzip_archive(archive(), out(), [&](Progress p) { reports.push_back(p); }));
    EXPECT_EQ(reports, (std::vector<Progress>{{"unpack", "Распаковываю…", 0, 450},
                                              {"unpack", "Распаковываю…", 400, 450}}));
    EXPECT_EQ(tree(out()).size(), 449u);
    EXPECT_FALSE(fs::exists(dir() / "skipped"));
}

TEST_F(UnzipArchiveTest, NothingExtractedLeavesTheDestinationUncreated) {
    // One archive has no entries, the other only names that are skipped. The destination must be
    // made no earlier than the first entry that is extracted.
    for (const auto& entries : {std::vector<ZipBytesEntry>{},
                                std::vector<ZipBytesEntry>{file("../x", "1"), file("/y", "2")}}) {
        SCOPED_TRACE(entries.size());
        ASSERT_TRUE(unzip(entries));
        EXPECT_FALSE(fs::exists(out()));
    }
}

TEST_F(UnzipArchiveTest, LaterDuplicateReplacesTheEarlierFile) {
    std::vector<ZipBytesEntry> entries = {file("same.txt", "first"), file("same.txt", "second")};
    // The first file is read-only once written. The second must replace it all the same, and must
    // not inherit its mode.
    entries[0].unix_mode = 0100444;
    ASSERT_TRUE(unzip(entries));
    EXPECT_EQ(read_text(out() / "same.txt"), "second");
    EXPECT_EQ(mode_of(out() / "same.txt"), 0644u);
}

TEST_F(UnzipArchiveTest, DamagedOrUnsupportedEntriesStopWithEarlierEntriesKept) {
    ZipBytesEntry bad_crc = file("bad.txt", "hello");
    // The writer puts this value in both headers, so they agree with each other and only the data
    // contradicts them.
    bad_crc.crc = 0x12345678;
    ZipBytesEntry encrypted = file("secret.txt", "garbled");
    encrypted.encrypted = true;
    ZipBytesEntry longer = file("longer.txt", "0123456789");
    longer.central_size = 4; // a stored entry whose data holds more than the directory declares
    ZipBytesEntry deflate_longer = file("inflated.txt", std::string(50000, 'z'), 8);
    deflate_longer.central_size = 100;
    // The CRC-32 is that of the data: only the size tells that something is missing.
    ZipBytesEntry deflate_shorter = file("short.txt", std::string(5000, 's'), 8);
    deflate_shorter.central_size = 5001;
    ZipBytesEntry broken = file("broken.txt", std::string(5000, 'b'), 8);
    broken.central_comp_size = 3; // the DEFLATE stream is cut off
    struct Case {
        std::string label;
        ZipBytesEntry entry;
        std::string text;
        std::vector<std::string> left;
    };
    const std::string size_text = "архив повреждён: Entry size does not match its data";
    // Encryption, an unknown method and contradicting stored sizes can be told from the headers,
    // so no file appears for them. A wrong CRC or a bad DEFLATE stream shows while the data is
    // being unpacked, which leaves the failing file behind.
    const std::vector<Case> cases = {
        {"crc", bad_crc, "архив повреждён: CRC error", {"first.txt", "bad.txt"}},
        {"encrypted", encrypted, "архив зашифрован", {"first.txt"}},
        {"bzip2", file("b.bz2", "BZh9", 12), "архив сжат неподдерживаемым способом", {"first.txt"}},
        {"lzma", file("l.xz", "data", 14), "архив сжат неподдерживаемым способом", {"first.txt"}},
        {"stored sizes differ", longer, size_text, {"first.txt"}},
        {"deflate longer", deflate_longer, size_text, {"first.txt", "inflated.txt"}},
        {"deflate shorter", deflate_shorter, size_text, {"first.txt", "short.txt"}},
        {"deflate cut off",
         broken,
         "архив повреждён: Compressed data invalid",
         {"first.txt", "broken.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The remains of the previous case would otherwise appear in this one's tree.
        fs::remove_all(out());
        auto result = unzip({file("first.txt", "ok"), c.entry, file("after.txt", "never")});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (Error{ErrorKind::text, c.text, 0})) << result.error().text;
        // The cases list first.txt first for reading; tree() returns sorted names, and "bad.txt"
        // sorts before it.
        auto expected = c.left;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree(out()), expected);
        EXPECT_EQ(read_text(out() / "first.txt"), "ok");
        // No more bytes than the directory declared ever reach the disk.
        if (c.entry.central_size && fs::exists(out() / c.entry.name)) {
            EXPECT_LE(fs::file_size(out() / c.entry.name), *c.entry.central_size);
        }
    }
}

// Entries that claim the same bytes of the file would let a small archive write without end:
// the archive is refused before anything is written.
TEST_F(UnzipArchiveTest, EntriesThatShareTheirDataAreADamagedArchive) {
    const std::string data(100000, 'q');
    std::vector<ZipBytesEntry> shared = {file("one.txt", data, 8)};
    // 101 directory records declare 100,000 bytes each, about 10 MB in total, over a single short
    // stream. The copies have no local header of their own.
    for (int i = 0; i < 100; ++i) {
        shared.push_back(file("copy-" + std::to_string(i) + ".txt", data, 8));
        shared.back().data_of = 0;
    }
    // A stored entry whose data, by its sizes, runs on into the next entry's header.
    ZipBytesEntry into_next = file("shorter.txt", "0123");
    // Both sizes say 10, as a stored entry's sizes must agree. Four bytes are its own, and the
    // other six belong to the next local header.
    into_next.central_size = 10;
    into_next.central_comp_size = 10;
    // An entry whose data runs on into the central directory.
    ZipBytesEntry into_directory = file("last.txt", "0123");
    // The claim runs 36 bytes past the data. The directory is 109 bytes long, so the range still
    // ends inside the file and only the overlap is wrong.
    into_directory.central_size = 40;
    into_directory.central_comp_size = 40;
    struct Case {
        std::string label;
        std::vector<ZipBytesEntry> entries;
    };
    const std::vector<Case> cases = {
        {"one data for many entries", shared},
        {"data into the next header", {file("first.txt", "ok"), into_next, file("after.txt", "x")}},
        {"data into the directory", {file("first.txt", "ok"), into_directory}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = unzip(c.entries);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (Error{ErrorKind::text, "архив повреждён: Entries overlap", 0}))
            << result.error().text;
        // This also lets the next case start without clearing the destination.
        EXPECT_FALSE(fs::exists(out()));
    }
}

TEST_F(UnzipArchiveTest, DamagedLocalHeaderStopsAtItsEntry) {
    std::string bytes = test::zip_bytes({file("first.txt", "ok"), file("second.txt", "lost")});
    // The second local header follows the first entry's header (30 bytes), name and data.
    const std::size_t second = 30 + std::string("first.txt").size() + 2;
    // Confirms the computed offset before the byte is changed; a wrong one would damage something
    // else and test another failure.
    ASSERT_EQ(bytes.substr(second, 4), std::string("PK\x03\x04"));
    // The directory remains intact, so the archive opens normally and the damage is met when the
    // second entry is read, after the first has been written.
    bytes[second] = 'X';
    write_text(archive(), bytes);
    auto result = unzip_archive(archive(), out(), ignore_progress());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (Error{ErrorKind::text, "архив повреждён: Not a zip archive", 0}));
    EXPECT_EQ(tree(out()), std::vector<std::string>{"first.txt"});
}

TEST_F(UnzipArchiveTest, UnreadableArchivesExtractNothing) {
    const std::string whole = test::zip_bytes({file("a.txt", "aaaa"), file("b.txt", "bbbb")});
    struct Case {
        std::string label;
        std::string bytes;
        std::string text;
    };
    // The whole archive has 202 bytes: 78 of entries, 102 of directory and 22 of end record. Half
    // of it ends inside the directory, and five bytes less cut into the end record. Either way the
    // complete end record, from which a reader finds the directory, is gone.
    const std::vector<Case> cases = {
        {"not a zip", "just some text, long enough to look for an end record",
         "архив повреждён: Not a zip archive"},
        {"empty file", "", "архив повреждён: Not a zip archive"},
        {"cut in half", whole.substr(0, whole.size() / 2), "архив повреждён: Not a zip archive"},
        {"cut before its end", whole.substr(0, whole.size() - 5),
         "архив повреждён: Not a zip archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_text(archive(), c.bytes);
        auto result = unzip_archive(archive(), out(), ignore_progress());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (Error{ErrorKind::text, c.text, 0}));
        EXPECT_FALSE(fs::exists(out()));
    }
}

TEST_F(UnzipArchiveTest, ArchiveThatIsNoRegularFileFailsWithTheSystemError) {
    auto missing = unzip_archive(dir() / "missing.zip", out(), ignore_progress());
    ASSERT_FALSE(missing);
    // The kind and the system's error code are separate fields; the two cases below check the code
    // alone.
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    EXPECT_EQ(missing.error().code, ENOENT);

    // A FIFO must fail at once rather than wait for a writer.
    ASSERT_EQ(::mkfifo((dir() / "fifo.zip").c_str(), 0600), 0);
    auto fifo = unzip_archive(dir() / "fifo.zip", out(), ignore_progress());
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().code, EINVAL);

    auto folder_archive = unzip_archive(dir(), out(), ignore_progress());
    ASSERT_FALSE(folder_archive);
    EXPECT_EQ(folder_archive.error().code, EISDIR);
    // Holds for all three calls, since nothing removed the destination in between.
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(UnzipArchiveTest, NeverWritesThroughLinksStandingInTheDestination) {
    const fs::path outside = dir() / "outside";
    write_text(outside / "target.txt", "player's file");
    fs::create_directories(out());
    // Three ways out of the destination: a link to a folder, a link to a file, and a second name
    // for the same file.
    fs::create_symlink(outside, out() / "linked-folder");
    fs::create_symlink(outside / "target.txt", out() / "linked-file");
    fs::create_hard_link(outside / "target.txt", out() / "hard-linked");

    // The old name has to be replaced by a new file. Opening and truncating it would change the
    // player's file, and a hard link looks like any regular file, so refusing symbolic links alone
    // would not help.
    ASSERT_TRUE(unzip({file("linked-file", "replaced"), file("hard-linked", "replaced too")}));
    EXPECT_EQ(read_text(outside / "target.txt"), "player's file");
    EXPECT_FALSE(fs::is_symlink(out() / "linked-file"));
    EXPECT_EQ(read_text(out() / "linked-file"), "replaced");
    EXPECT_EQ(read_text(out() / "hard-linked"), "replaced too");

    auto through_folder = unzip({file("linked-folder/new.txt", "escape")});
    ASSERT_FALSE(through_folder);
    // Refusing a link in a folder's place can surface as either code, depending on how the system
    // reports it.
    EXPECT_TRUE(through_folder.error().code == ELOOP || through_folder.error().code == ENOTDIR)
        << through_folder.error().text;
    EXPECT_EQ(tree(outside), std::vector<std::string>{"target.txt"});
}

TEST_F(UnzipArchiveTest, FolderWhereAFileMustGoFails) {
    // The opposite order of the link test above: here the folder comes first and the file of the
    // same name fails. The folder stays, and the entry behind it is not written.
    auto result = unzip({folder("x/"), file("x", "data"), file("after", "never")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, EISDIR);
    EXPECT_EQ(tree(out()), std::vector<std::string>{"x/"});

    // The name resolves to the destination itself, which exists from the call above and is a
    // folder.
    auto on_destination = unzip({file("a/..", "data")});
    ASSERT_FALSE(on_destination);
    EXPECT_EQ(on_destination.error().code, EISDIR);
}

TEST_F(UnzipArchiveTest, ReadOnlyDestinationGivesTheBusyFileText) {
    fs::create_directories(out());
    // The folder has to exist before it is made read-only, and the guard object lives to the end
    // of the test, so the restriction covers the unpacking.
    test::ReadOnlyFolder read_only(out());
    if (!read_only.active())
        GTEST_SKIP() << "this file system cannot make a folder read-only for this process";
    auto result = unzip({file("a.txt", "x")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::access_denied);
    EXPECT_EQ(user_error_message(result.error()),
              "файл занят, закрой игру и Prism и попробуй ещё раз");
}

// Large archives are unpacked on several threads; a failure must still leave exactly what
// unpacking one entry after another leaves: every entry before it, none after it.
TEST_F(UnzipArchiveTest, FailureInALargeArchiveLeavesOnlyTheEntriesBeforeIt) {
    struct Case {
        std::string label;
        std::size_t failing;
        std::string text;
    };
    // The failing index is the first, one within a folder (137 is in f2), the last, and with 250
    // the first file of f5. An encrypted entry there must not leave even an empty f5.
    const std::vector<Case> cases = {
        {"crc", 0, "архив повреждён: CRC error"},   {"crc", 137, "архив повреждён: CRC error"},
        {"crc", 599, "архив повреждён: CRC error"}, {"encrypted", 0, "архив зашифрован"},
        {"encrypted", 250, "архив зашифрован"},
    };
    for (const auto& c : cases) {
        for (bool folder_first : {false, true}) {
            SCOPED_TRACE(c.label + " at " + std::to_string(c.failing) +
                         (folder_first ? " into an empty folder" : ""));
            fs::remove_all(out());
            if (folder_first)
                fs::create_directories(out());
            std::vector<ZipBytesEntry> entries;
            std::vector<std::string> expected;
            std::vector<Progress> expected_reports;
            for (std::size_t i = 0; i < 600; ++i) {
                // Each folder's files follow each other; a folder of its own every 50 entries.
                const std::string folder_name = "f" + std::to_string(i / 50);
                const std::string name = folder_name + "/e" + std::to_string(i);
                // Lengths from 20,000 to 20,599, changing letters and alternating methods make
                // neighbours differ, so data that ended up under another entry's name would be
                // noticed.
                entries.push_back(file(
                    name, std::string(20000 + i, static_cast<char>('a' + i % 26)), i % 2 ? 8 : 0));
                if (i == c.failing) {
                    if (c.label == "crc")
                        entries.back().crc = 7;
                    else
                        entries.back().encrypted = true;
                }
                // A wrong CRC is known only after the bytes are written, so that file remains; an
                // encrypted entry is refused before its file is made.
                const bool kept = i < c.failing || (i == c.failing && c.label == "crc");
                if (kept) {
                    expected.push_back(name);
                    // A folder is listed once, with its first file, and only if that file is kept.
                    if (i % 50 == 0)
                        expected.push_back(folder_name + "/");
                }
                // Reports stop before the failing entry, as in a serial run: a failure at 250
                // leaves those for 0 and 200, one at 137 just that for 0, and one at 0 none, even
                // where its file remains.
                if (i < c.failing && i % 200 == 0)
                    expected_reports.push_back({"unpack", "Распаковываю…", i, 600});
            }
            std::sort(expected.begin(), expected.end());
            test::write_zip(archive(), entries);
            std::vector<Progress> reports;
            auto result = unzip_archive(archive(), out(),
                                        [&](Progress p) { reports.push_back(p); });
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), (Error{ErrorKind::text, c.text, 0}));
            EXPECT_EQ(tree(out()), expected);
            if (c.failing > 0) {
                // The entry just before the failing one is the likeliest to be unfinished when the
                // failure is met, so its content is compared in full.
                const auto& last = entries[c.failing - 1];
                EXPECT_EQ(read_text(out() / last.name), last.data);
            }
            EXPECT_EQ(reports, expected_reports);
            // Happens when the first entry is encrypted. A destination that was missing must stay
            // missing, and an empty one that was there must not be removed.
            if (expected.empty()) {
                EXPECT_EQ(fs::exists(out()), folder_first);
            }
        }
    }
}

// An entry that fails after it made its folder (a name too long for the file system) leaves that
// folder, as unpacking one entry after another does; what other threads wrote into the folder
// for later entries goes again. Each round races the threads anew.
TEST_F(UnzipArchiveTest, EntryFailingInItsNewFolderLeavesTheTreeOfTheSerialUnpacking) {
    std::vector<ZipBytesEntry> entries;
    // 300 files in f0 to f5, then one with a 300-character name, above the usual limit of 255
    // bytes, then 299 files that share its folder. The failing entry is thus the first to need
    // "new".
    for (std::size_t i = 0; i < 300; ++i)
        entries.push_back(file("f" + std::to_string(i / 50) + "/e" + std::to_string(i), "x"));
    entries.push_back(file("new/" + std::string(300, 'n'), "too long a name"));
    for (std::size_t i = 301; i < 600; ++i)
        entries.push_back(file("new/e" + std::to_string(i), "later"));
    test::write_zip(archive(), entries);

    // A destination that holds a file already is unpacked one entry after another.
    const fs::path serial = dir() / "serial";
    write_text(serial / "marker", "");
    auto serial_result = unzip_archive(archive(), serial, ignore_progress());
    ASSERT_FALSE(serial_result);
    EXPECT_EQ(serial_result.error().code, ENAMETOOLONG);
    // Removed before the listing, since the parallel runs below have no such file.
    fs::remove(serial / "marker");
    const auto expected = tree(serial);
    // Makes sure that the reference shows the case in question, a folder left by the failed entry.
    // The sum counts 300 files, the folders f0 to f5, and "new".
    ASSERT_EQ(std::count(expected.begin(), expected.end(), "new/"), 1);
    ASSERT_EQ(expected.size(), 300u + 6u + 1u);

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Besides clearing old files, this keeps the destination free of the content that would
        // lead to serial unpacking.
        fs::remove_all(out());
        auto result = unzip_archive(archive(), out(), ignore_progress());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ENAMETOOLONG);
        EXPECT_EQ(tree(out()), expected);
    }
}

} // namespace
} // namespace tolvek
