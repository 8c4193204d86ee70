// Downloads one file through fetch_file, for timing against curl: fetch_file_gen HOME URL SHA256
// SIZE Prints the finished file's path; exits 1 with the failure text on failure.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/failure.h"
#include "core/progress.h"
#include "net/download.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOME URL SHA256 SIZE\n", argv[0]);
        return 2;
    }
    tolvek::FileSource source;
    source.url = argv[2];
    source.sha256 = argv[3];
    source.size = std::strtoull(argv[4], nullptr, 10);
    auto path = tolvek::fetch_file(argv[1], source, "bench", tolvek::ignore_progress());
    if (!path) {
        std::fprintf(stderr, "%s\n", tolvek::failure_text(path.error()).c_str());
        return 1;
    }
    std::printf("%s\n", path->c_str());
    return 0;
}
