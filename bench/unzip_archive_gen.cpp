// Makes and unpacks the benchmark archive of unzip_archive.
//   unzip_archive_gen make ARCHIVE [ENTRIES] [MIB]   writes a ZIP of ENTRIES files (default 20000)
//                                                    of about MIB MiB in all (default 800, an
//                                                    archive of about 500 MB), half stored random
//                                                    bytes, half deflated text
//   unzip_archive_gen unpack ARCHIVE DESTINATION     unzip_archive into DESTINATION
// Exits 1 with the failure text on failure.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <zip.h>

#include "core/failure.h"
#include "core/progress.h"
#include "install/archive.h"

namespace {

// One entry's bytes, made as libzip reads them so that the archive is never held in memory.
struct Content {
    // Set once by make; each open restarts the generator from it.
    std::uint64_t seed = 0;
    // Must be final before libzip asks for it: it is both the size reported and the point where
    // reading ends.
    std::uint64_t size = 0;
    bool text = false;
    // Bytes handed out since the last open.
    std::uint64_t position = 0;
    // About 2.5 KB of generator state per entry, held for all entries at once until libzip frees
    // their sources.
    std::mt19937_64 random;
};

const char* const words[] = {"block",      "item", "config",  "recipe", "gregtech",
                             "machine",    "tier", "voltage", "steam",  "quest",
                             "=",          "true", "false",   "\n",     "  ",
                             "minecraft:", "0",    "128",     "{",      "}"};

// Fills exactly length bytes, continuing the entry's random sequence. What is left of a word or
// value at the end is dropped, not carried over: a length of 10 draws two values and uses two
// bytes of the second. The bytes therefore depend on how reads are divided, while the entry's size
// does not.
void fill(Content& content, char* out, std::uint64_t length) {
    std::uint64_t i = 0;
    while (i < length) {
        if (content.text) {
            const char* word = words[content.random() % (sizeof words / sizeof *words)];
            const std::size_t n = std::strlen(word);
            for (std::size_t k = 0; k < n && i < length; ++k)
                out[i++] = word[k];
            if (i < length)
                out[i++] = ' ';
        } else {
            const std::uint64_t value = content.random();
            // Low byte first by shifting, so the bytes do not depend on the machine's byte order.
            for (int k = 0; k < 8 && i < length; ++k)
                out[i++] = static_cast<char>(value >> (8 * k));
        }
    }
}

// libzip calls this with one command at a time; state is the Content that make passed to
// zip_source_function.
zip_int64_t content_callback(void* state, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) {
    auto* content = static_cast<Content*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Rewinding both the position and the generator lets the source be opened again from its
        // start.
        content->position = 0;
        content->random.seed(content->seed);
        return 0;
    case ZIP_SOURCE_READ: {
        // Never runs past the entry's end: with size 1000 and reads of 600, the results are 600,
        // 400 and then 0, which tells libzip that the data has ended.
        const std::uint64_t n = std::min<std::uint64_t>(length, content->size - content->position);
        fill(*content, static_cast<char*>(data), n);
        content->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = content->size;
        // A fixed time, so that the archive does not change with the moment it is made.
        st->mtime = 1700000000;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        // The one place where a Content is deleted after its source was created.
        delete content;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // No seek command is offered, so libzip has to read each entry from front to back. The -1
        // ends the argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return -1;
    }
}

int make(const char* path, std::uint64_t entries, std::uint64_t mib) {
    int code = 0;
    // An existing archive at this path is replaced, not added to.
    zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        std::fprintf(stderr, "cannot create %s (libzip error %d)\n", path, code);
        return 1;
    }
    // A fixed seed gives the same sizes every time; it is separate from the entries' own
    // generators.
    std::mt19937_64 random(42);
    // By default 838860800 / 20000 = 41943 bytes. entries must not be 0, and the average must be
    // above 128 for the range of sizes below to be positive.
    const std::uint64_t average = mib * 1024 * 1024 / entries;
    for (std::uint64_t i = 0; i < entries; ++i) {
        auto* content = new Content;
        content->seed = i + 1;
        // Sizes spread from a few hundred bytes to eight times the average, like a pack's files.
        content->size = 256 + random() % (2 * average - 256);
        // By default sizes run from 256 to 83885 bytes, and this raises the largest possible to
        // 335540. It adds about 3% to the total, all of it random bytes, since these indices are
        // even.
        if (i % 100 == 0)
            content->size *= 4;
        content->text = i % 2 == 1;
        // Files of one folder follow each other, as archivers write them.
        const std::string name = "pack/folder-" + std::to_string(i / 500) + "/sub-" +
                                 std::to_string(i / 100 % 5) + "/file-" + std::to_string(i) +
                                 (content->text ? ".cfg" : ".bin");
        zip_source_t* source = zip_source_function(archive, content_callback, content);
        if (source == nullptr) {
            // Without a source, libzip has not taken the content over, so it is deleted here.
            delete content;
            std::fprintf(stderr, "%s\n", zip_strerror(archive));
            return 1;
        }
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The source now owns the content: freeing it runs the ZIP_SOURCE_FREE command, so a
            // delete here would be a second one. Once zip_file_add succeeds, the archive owns the
            // source.
            zip_source_free(source);
            std::fprintf(stderr, "%s\n", zip_strerror(archive));
            return 1;
        }
        // Random bytes would not shrink, so they are stored; 6 is the deflate level for the text.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 content->text ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 6);
        // A regular file with mode 0644, in the upper 16 bits where ZIP archives from Unix keep
        // the mode.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, (0100644u) << 16);
    }
    // The entries were only registered so far. Closing runs the callbacks, compresses and writes
    // the file, so a full disk shows up here.
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "%s\n", zip_strerror(archive));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "make") == 0) {
        const std::uint64_t entries = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20000;
        const std::uint64_t mib = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 800;
        return make(argv[2], entries, mib);
    }
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) {
        // The tool prints no times, so the run has to be timed from outside.
        auto done = tolvek::unzip_archive(argv[2], argv[3], tolvek::ignore_progress());
        if (!done) {
            std::fprintf(stderr, "%s\n", tolvek::user_error_message(done.error()).c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: %s make ARCHIVE [ENTRIES] [MIB] | unpack ARCHIVE DESTINATION\n",
                 argv[0]);
    // Wrong usage gives 2, apart from the 1 of a failed run.
    return 2;
}
