#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace tolvek {

// Inflates a gzip body piece by piece; members that follow one another are decoded in turn, as
// gzip allows.
class GzipDecoder {
public:
    enum class Fed { more, stopped, bad };

    GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;
    ~GzipDecoder();

    // Decodes `piece`, handing every decoded run to `deliver` (never an empty one); `deliver`
    // answers false to stop. `bad` when the bytes are not gzip.
    Fed feed(std::string_view piece, const std::function<bool(std::string_view)>& deliver);

    // Whether the body so far ends where a member ends (an empty body included).
    bool complete() const;

private:
    // zlib's stream and the output buffer, so that zlib's header stays inside the net layer.
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};

} // namespace tolvek
