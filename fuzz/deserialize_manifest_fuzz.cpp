// Any bytes either fail to read as a manifest or read as one that survives writing and reading
// again unchanged; checking the list's files without keeping them refuses and accepts the same.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "home/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = tolvek::deserialize_manifest(text);
    auto checked = tolvek::deserialize_manifest(text, tolvek::ListedFiles::check_only);
    if (manifest.has_value() != checked.has_value() ||
        (!manifest && !(manifest.error() == checked.error()))) {
        std::fprintf(stderr, "checking the files alone decides otherwise\n");
        std::abort();
    }
    if (!manifest)
        return 0;
    tolvek::Manifest without_files = *manifest;
    without_files.files.clear();
    if (!(*checked == without_files)) {
        std::fprintf(stderr, "checking the files alone reads another list\n");
        std::abort();
    }
    for (auto style : {tolvek::json::Writer::Style::compact, tolvek::json::Writer::Style::pretty}) {
        tolvek::json::Writer out(style);
        tolvek::write_manifest(out, *manifest);
        auto again = tolvek::deserialize_manifest(out.text());
        if (!again) {
            std::fprintf(stderr, "written manifest does not read back: %s\n%s\n",
                         again.error().text.c_str(), out.text().c_str());
            std::abort();
        }
        if (!(*again == *manifest)) {
            std::fprintf(stderr, "written manifest reads back different:\n%s\n",
                         out.text().c_str());
            std::abort();
        }
    }
    return 0;
}
