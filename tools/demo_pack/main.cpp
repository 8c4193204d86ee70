// tolvek-demo-pack FOLDER BASE-URL [options]: writes a demo pack to serve at BASE-URL.
//   --mirror URL        a second address of the same folder, listed as the second mirror
//   --size-mb N         bytes of everything listed, in MiB (default 8)
//   --files N           files of everything listed (default 80)
//   --revision N        the list's revision
//   --server ADDRESS    the game server the list names (default 127.0.0.1:25565)
//   --prism-version V, --java-version V, --base-version V
//   --stand-ins DIR     the stand-in programs (default: the source tree's tools/stand-ins)
// Prints the manifest's address.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo_pack/demo_pack.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: tolvek-demo-pack FOLDER BASE-URL [--mirror URL] [--size-mb N] "
                         "[--files N] [--revision N] [--server ADDRESS] [--prism-version V] "
                         "[--java-version V] [--base-version V] [--stand-ins DIR]\n");
    return 2;
}

bool read_number(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end && *end == '\0' && *text != '\0';
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    tolvek::demo::PackOptions options;
    options.base_url = argv[2];
    while (!options.base_url.empty() && options.base_url.back() == '/')
        options.base_url.pop_back();
    options.stand_ins = TOLVEK_STAND_INS_DIR;
    for (int i = 3; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[i + 1];
        std::uint64_t number = 0;
        if (name == "--mirror")
            options.mirror_url = value;
        else if (name == "--size-mb" && read_number(value, number))
            options.total_bytes = number << 20;
        else if (name == "--files" && read_number(value, number))
            options.file_count = number;
        else if (name == "--revision" && read_number(value, number))
            options.revision = number;
        else if (name == "--server")
            options.server = value;
        else if (name == "--prism-version")
            options.prism_version = value;
        else if (name == "--java-version")
            options.java_version = value;
        else if (name == "--base-version")
            options.base_version = value;
        else if (name == "--stand-ins")
            options.stand_ins = value;
        else
            return usage();
    }
    while (!options.mirror_url.empty() && options.mirror_url.back() == '/')
        options.mirror_url.pop_back();
    auto manifest = tolvek::demo::write_demo_pack(argv[1], options);
    if (!manifest) {
        std::fprintf(stderr, "tolvek-demo-pack: %s\n", manifest.error().text.c_str());
        return 1;
    }
    std::printf("%s/manifest.json\n", options.base_url.c_str());
    return 0;
}
