/*
 * Inflates a gzip body that arrives in pieces, keeping the zlib state between calls so that a
 * piece may break off anywhere. The stream opens on the first feed and closes with the object; all
 * output passes through one fixed buffer that the next round overwrites.
 */
#include "net/gzip_decoder.h"

namespace tolvek {

GzipDecoder::~GzipDecoder() {
    if (m_open)
        inflateEnd(&m_stream);
}

GzipDecoder::Fed GzipDecoder::feed(std::string_view piece,
                                   const std::function<bool(std::string_view)>& deliver) {
    if (!m_open) {
        // 16 over the window bits: a gzip header and trailer, not a bare deflate stream.
        if (inflateInit2(&m_stream, MAX_WBITS + 16) != Z_OK)
            return Fed::bad;
        m_open = true;
    }
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    m_stream.avail_in = static_cast<uInt>(piece.size());
    for (;;) {
        if (m_member_ended) {
            if (m_stream.avail_in == 0)
                return Fed::more;
            if (inflateReset(&m_stream) != Z_OK)
                return Fed::bad;
            m_member_ended = false;
        }
        m_stream.next_out = reinterpret_cast<Bytef*>(m_out);
        m_stream.avail_out = sizeof m_out;
        int result = inflate(&m_stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return Fed::bad;
        std::size_t produced = sizeof m_out - m_stream.avail_out;
        if (produced > 0 && !deliver(std::string_view(m_out, produced)))
            return Fed::stopped;
        if (result == Z_STREAM_END) {
            m_member_ended = true;
            continue;
        }
        // A full buffer may mean more output is waiting. If a piece yields exactly 65536 bytes,
        // avail_out is 0 and another round runs; it produces nothing and ends here, before
        // Z_BUF_ERROR is taken for bad data.
        if (m_stream.avail_in == 0 && m_stream.avail_out != 0)
            return Fed::more; // everything taken in and given out
        if (result == Z_BUF_ERROR)
            return Fed::bad;
    }
}

} // namespace tolvek
