#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <zlib.h>

namespace tolvek {

// Inflates a gzip body piece by piece; members that follow one another are decoded in turn, as
// gzip allows.
class GzipDecoder {
public:
    enum class Fed { more, stopped, bad };

    GzipDecoder() = default;
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;
    ~GzipDecoder();

    // Decodes `piece`, handing every decoded run to `deliver` (never an empty one); `deliver`
    // answers false to stop. `bad` when the bytes are not gzip.
    Fed feed(std::string_view piece, const std::function<bool(std::string_view)>& deliver);

    // Whether the body so far ends where a member ends (an empty body included).
    bool complete() const { return !m_open || m_member_ended; }

private:
    z_stream m_stream{};
    bool m_open = false;
    bool m_member_ended = false;
    char m_out[64 * 1024];
};

} // namespace tolvek
