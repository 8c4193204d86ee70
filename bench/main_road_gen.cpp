// What the main-road benchmark's anchors need from a demo pack's list:
//   main_road_gen curl-config MANIFEST OUT-DIR   curl -K lines fetching every address a first
//                                                install fetches (the three archives, each core
//                                                file or its parts), each to its own file
//   main_road_gen listed-files MANIFEST HOME     the game-folder paths of the listed core files,
//                                                each ended by a NUL (for xargs -0)

#include <cstdio>
#include <string>
#include <string_view>

#include "home/home.h"
#include "home/list_path.h"
#include "home/manifest.h"

namespace {

std::string curl_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void print_fetch(const tolvek::FileSource& source, const std::string& out_dir, int& n) {
    auto fetch = [&](const std::string& url) {
        std::printf("url = %s\noutput = %s\n", curl_quote(url).c_str(),
                    curl_quote(out_dir + "/f" + std::to_string(n++)).c_str());
    };
    const auto urls = tolvek::source_url_list(source);
    if (!urls.empty()) {
        fetch(urls.front());
        return;
    }
    for (const auto& part : source.parts)
        fetch(part.urls.front());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s curl-config|listed-files MANIFEST DIR\n", argv[0]);
        return 2;
    }
    const std::string_view mode = argv[1];
    auto manifest = tolvek::read_manifest(argv[2]);
    if (!manifest) {
        std::fprintf(stderr, "%s: not a readable list\n", argv[2]);
        return 1;
    }
    if (mode == "curl-config") {
        int n = 0;
        for (const auto* download : {&manifest->prism, &manifest->java, &manifest->base})
            print_fetch(download->source, argv[3], n);
        for (const auto& file : manifest->files)
            print_fetch(file.source, argv[3], n);
        return 0;
    }
    if (mode == "listed-files") {
        const auto game = tolvek::minecraft_dir(argv[3]);
        for (const auto& file : manifest->files) {
            auto relative = tolvek::validate_list_path(file.path);
            if (!relative)
                return 1;
            const std::string path = (game / *relative).string();
            std::fwrite(path.c_str(), 1, path.size() + 1, stdout);
        }
        return 0;
    }
    return 2;
}
