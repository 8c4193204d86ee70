// Writes the file named by its argument with safe_json_write, over and over, until it is killed:
//   tolvek_json_write_loop FILE
// A small and a large text take turns, so that every step of a write lasts long enough to be
// hit. Writes one byte to its standard output after each write; exits with 1 when one fails.

#include <cstdio>
#include <string>

#include "files/json_file.h"

namespace {

// A JSON array of `count` records of about 60 bytes.
std::string large_text(int count) {
    const std::string record = "{\"path\": \"mods/example-mod-1.7.10.jar\", \"size\": 123456},\n";
    std::string text = "[";
    text.reserve(record.size() * static_cast<std::size_t>(count) + 16);
    for (int i = 0; i < count; ++i)
        text += record;
    text += "{}]\n";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tolvek_json_write_loop FILE\n", stderr);
        return 2;
    }
    const std::string texts[] = {large_text(100), large_text(60'000)};
    for (unsigned long round = 0;; ++round) {
        if (auto written = tolvek::safe_json_write(argv[1], texts[round % 2]); !written) {
            std::fprintf(stderr, "write failed: %s\n", written.error().text.c_str());
            return 1;
        }
        std::fputc('w', stdout);
        std::fflush(stdout);
    }
}
