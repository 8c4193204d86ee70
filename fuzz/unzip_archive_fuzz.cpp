// Any bytes, unpacked as an archive, either fail or succeed without writing anything outside the
// destination and without leaving a symbolic link in it. Each input gets a fresh folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/progress.h"
#include "install/archive.h"

namespace fs = std::filesystem;

namespace {

// The folder is made on the first call and kept for the whole process. The process id in its name
// keeps fuzzers running side by side apart, and remove_all clears what an earlier process with the
// same id left behind.
const fs::path& work_folder() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() /
                        ("tolvek-unzip-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(made);
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& work = work_folder();
    const fs::path archive = work / "in.zip";
    const fs::path destination = work / "out";
    {
        // The inner block closes the stream, so every byte is on disk before the archive is opened
        // for reading.
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::uint64_t reports = 0;
    (void)tolvek::unzip_archive(archive, destination, [&](tolvek::Progress) { ++reports; });

    // The work folder may hold just in.zip and out, so an entry named "../x" that escaped would
    // show up here as a third name.
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path() != archive && entry.path() != destination) {
            std::fprintf(stderr, "written outside the destination: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    std::error_code ec;
    // When unpacking failed before the destination existed, the constructor sets ec and gives the
    // end iterator, so the loop is skipped instead of throwing. Directory links are not followed
    // by default, so a link is itself visited.
    for (fs::recursive_directory_iterator it(destination, ec), end; it != end; it.increment(ec)) {
        if (it->is_symlink()) {
            std::fprintf(stderr, "a link was made: %s\n", it->path().c_str());
            std::abort();
        }
    }
    fs::remove_all(destination, ec);
    return 0;
}
