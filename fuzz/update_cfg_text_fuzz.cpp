// Any bytes, read as the cfg writer reads them, give a text that holds the "[General]" header and
// every pair's line, ends with a line feed, is valid UTF-8, and comes back unchanged when the same
// pairs are set again (unless a line ends with a carriage return, which a second reading drops).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <simdjson.h>

#include "core/utf8.h"
#include "install/cfg_file.h"
#include "install/text_lines.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tolvek::CfgPairs pairs = {
        {"JavaPath", "/home/a,b/java/bin/java"},
        {"MaxMemAlloc", "8192"},
        {"name", "TOLVEK GTNH"},
        {"Empty", ""},
        {"Semi", "x;y"},
    };
    const std::string text = tolvek::to_utf8_lossy(
        std::string(reinterpret_cast<const char*>(data), size));
    const std::string out = tolvek::update_cfg_text(text, pairs);
    if (out.empty() || out.back() != '\n')
        fault("no final line feed", out);
    if (!simdjson::validate_utf8(out.data(), out.size()))
        fault("not UTF-8", out);
    const auto lines = tolvek::split_lines(out);
    bool header = false;
    for (const auto& line : lines) {
        auto first = line.find_first_not_of(" \t\r\n\v\f");
        auto last = line.find_last_not_of(" \t\r\n\v\f");
        if (first != std::string::npos && line.substr(first, last - first + 1) == "[General]")
            header = true;
    }
    if (!header)
        fault("no header", out);
    for (const std::string expected : {"JavaPath=\"/home/a,b/java/bin/java\"", "MaxMemAlloc=8192",
                                       "name=TOLVEK GTNH", "Empty=", "Semi=\"x;y\""}) {
        if (out.find("\n" + expected + "\n") == std::string::npos)
            fault("a pair's line is missing", out);
    }
    if (out.find("\r\n") == std::string::npos && tolvek::update_cfg_text(out, pairs) != out)
        fault("setting the same pairs again changes the text", out);
    return 0;
}
