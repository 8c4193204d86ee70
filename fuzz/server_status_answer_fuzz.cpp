// Any bytes a game server sends either fail to read or give a status within the bounds the page
// relies on: at most 12 names, and never a read past what the lengths allow.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "net/server_ping.h"

namespace {

class BytesStream final : public tolvek::ByteStream {
public:
    explicit BytesStream(std::string_view bytes) : m_bytes(bytes) {}
    tolvek::Result<std::size_t> read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, m_bytes.size());
        std::memcpy(buffer, m_bytes.data(), n);
        m_bytes.remove_prefix(n);
        return n;
    }

private:
    std::string_view m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BytesStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
    auto json = tolvek::read_status_answer(stream);
    if (!json)
        return 0;
    if (json->size() > static_cast<std::size_t>(tolvek::max_status_length) || json->size() > size) {
        std::fprintf(stderr, "a JSON text of %zu bytes from %zu bytes\n", json->size(), size);
        std::abort();
    }
    auto status = tolvek::read_status_json(*json, 1);
    if (status && (!status->online || status->names.size() > tolvek::max_status_names)) {
        std::fprintf(stderr, "status out of bounds\n");
        std::abort();
    }
    return 0;
}
