// Any bytes either fail to read as a resourcePacks value or read as a list that the compact form
// writes and reads back unchanged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "install/resource_packs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    auto packs = tolvek::parse_resource_packs_value(value);
    if (!packs)
        return 0;
    const std::string written = tolvek::format_resource_packs_value(*packs);
    if (written.find_first_of("\t\r\n") != std::string::npos) {
        std::fprintf(stderr, "a control character written unescaped: %s\n", written.c_str());
        std::abort();
    }
    auto again = tolvek::parse_resource_packs_value(written);
    if (!again || *again != *packs) {
        std::fprintf(stderr, "written value reads back different: %s\n", written.c_str());
        std::abort();
    }
    if (tolvek::format_resource_packs_value(*again) != written) {
        std::fprintf(stderr, "written twice differently: %s\n", written.c_str());
        std::abort();
    }
    return 0;
}
