// Times the strict JSON reader on a large text with and without a number literal that simdjson
// reads otherwise than the grammar means it, which sends the reader down its rewriting path:
//   json_numbers_gen SHAPE CASE RUNS
// SHAPE: "list" (a list of 200,000 file entries, about 40 MB) or "numbers" (an array of small
// integers, about 60 MB). CASE: "plain", "negative-zero" (one -0 near the end) or "huge" (one
// integer beyond 64 bits near the end). Prints the median time of Document::parse over RUNS runs
// and the process's peak memory; run each case in its own process so that the peaks are its own.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"

namespace {

std::string list_text(std::string_view odd) {
    std::string text = "{\"revision\": 1, \"files\": [";
    for (int i = 0; i < 200'000; ++i) {
        if (i != 0)
            text += ", ";
        text += "{\"path\": \"mods/mod-" + std::to_string(i) +
                ".jar\", \"url\": \"https://cdn.example.org/gtnh/2.6.1/mods/mod-" +
                std::to_string(i) + ".jar\", \"sha256\": \"" + std::string(64, 'a') +
                "\", \"size\": " + std::to_string(i * 7919) + "}";
    }
    text += "], \"extra\": ";
    text += odd;
    text += "}";
    return text;
}

std::string numbers_text(std::string_view odd) {
    std::string text = "[";
    for (int i = 0; text.size() < 60'000'000; ++i) {
        text += std::to_string(i % 100'000);
        text += ',';
    }
    text += odd;
    text += "]";
    return text;
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: json_numbers_gen list|numbers plain|negative-zero|huge RUNS\n", stderr);
        return 2;
    }
    const std::string shape = argv[1];
    const std::string kind = argv[2];
    const int runs = std::atoi(argv[3]);
    const std::string odd = kind == "negative-zero" ? "-0"
                            : kind == "huge"        ? "123456789012345678901234567890"
                                                    : "0";
    std::string built = shape == "list" ? list_text(odd) : numbers_text(odd);
    // As the file reader leaves it: room past the end for the parser's padding.
    std::string text;
    text.reserve(built.size() + 64);
    text.assign(built);
    built = std::string();
    const long before = peak_kib();

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto doc = tolvek::json::Document::parse(text);
        auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              start);
        if (!doc) {
            std::fprintf(stderr, "parse failed: %s\n", doc.error().text.c_str());
            return 1;
        }
        times.push_back(took.count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %s: %.1f MB, median %.1f ms, peak %ld MiB (text alone %ld MiB)\n",
                shape.c_str(), kind.c_str(), static_cast<double>(text.size()) / 1e6,
                times[times.size() / 2], peak_kib() / 1024, before / 1024);
    return 0;
}
