/*
 * Runs zlib's inflate over each piece through one fixed output buffer. The zlib state lives on
 * between feed() calls, so a member may be split at any byte, and complete() tells a finished body
 * from one cut off mid-member.
 */
#include "net/gzip_decoder.h"

#include <cstddef>

#include <zlib.h>

namespace tolvek {

struct GzipDecoder::Stream {
    z_stream zlib{};
    bool open = false;
    bool member_ended = false;
    char out[64 * 1024];
};

GzipDecoder::GzipDecoder() : m_stream(std::make_unique<Stream>()) {}

GzipDecoder::~GzipDecoder() {
    if (m_stream->open)
        inflateEnd(&m_stream->zlib);
}

bool GzipDecoder::complete() const {
    return !m_stream->open || m_stream->member_ended;
}

GzipDecoder::Fed GzipDecoder::feed(std::string_view piece,
                                   const std::function<bool(std::string_view)>& deliver) {
    Stream& s = *m_stream;
    if (!s.open) {
        // 16 over the window bits: a gzip header and trailer, not a bare deflate stream.
        if (inflateInit2(&s.zlib, MAX_WBITS + 16) != Z_OK)
            return Fed::bad;
        s.open = true;
    }
    s.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.zlib.avail_in = static_cast<uInt>(piece.size());
    for (;;) {
        // The reset waits until more bytes follow a finished member; done at once, it would make
        // complete() answer false for a whole body.
        if (s.member_ended) {
            if (s.zlib.avail_in == 0)
                return Fed::more;
            if (inflateReset(&s.zlib) != Z_OK)
                return Fed::bad;
            s.member_ended = false;
        }
        s.zlib.next_out = reinterpret_cast<Bytef*>(s.out);
        s.zlib.avail_out = sizeof s.out;
        int result = inflate(&s.zlib, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress: when the last output exactly filled the buffer, the
        // extra round may find nothing left.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return Fed::bad;
        std::size_t produced = sizeof s.out - s.zlib.avail_out;
        if (produced > 0 && !deliver(std::string_view(s.out, produced)))
            return Fed::stopped;
        if (result == Z_STREAM_END) {
            s.member_ended = true;
            continue;
        }
        // A full buffer may leave output inside zlib even without input: 100 KiB decoded leaves as
        // 64, then 36.
        if (s.zlib.avail_in == 0 && s.zlib.avail_out != 0)
            return Fed::more; // everything taken in and given out
        if (result == Z_BUF_ERROR)
            return Fed::bad;
    }
}

} // namespace tolvek
