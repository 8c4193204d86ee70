/*
 * Serves scripted HTTP replies over loopback sockets and records each parsed request. An accept
 * loop per listener starts one thread per connection, which does the TLS handshake where needed
 * and hands over to serve(); that reads the request head, records it, picks the reply for its path
 * and sends it with the delays, stalls and cuts the reply asks for. m_mutex guards the replies,
 * the recorded requests, the open descriptors, the threads and the stop flag. Pauses go through
 * wait(), so that the destructor can cut them short before it joins the threads. Two further
 * helpers provide addresses that refuse a connection or leave it pending.
 */
#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tolvek::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower() is undefined for negative values, which a plain char above 127 can be;
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A listening socket on 127.0.0.1 with a port of the system's choosing.
int listen_loopback(std::uint16_t& port, int backlog = 64) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0)
        throw std::runtime_error("bind or listen failed");
    // Port 0 made the system choose at bind, so the real number has to be asked for.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

std::string reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    // Clients go by the number, so any other status gets a placeholder phrase.
    default:
        return "Status";
    }
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

std::string gzip_bytes(std::string_view bytes) {
    z_stream stream{};
    // Window bits 15 is the largest window; adding 16 makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound() gives the worst-case size, so one call with Z_FINISH can take the whole
    // input; any result but Z_STREAM_END means it did not.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::string refused_url(std::string_view path) {
    std::uint16_t port = 0;
    // Binding finds a free port; closing the socket at once leaves that port without a listener.
    int fd = listen_loopback(port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

FullListener::FullListener() {
    // With a backlog of 0 the queue holds one connection; the filler takes that place.
    m_listen_fd = listen_loopback(m_port, 0);
    m_filler_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    // The kernel completes this handshake by itself, so connect returns although nothing ever
    // accepts. The filler stays open until the destructor, as its place in the queue must stay
    // taken.
    if (::connect(m_filler_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
}

FullListener::~FullListener() {
    ::close(m_filler_fd);
    ::close(m_listen_fd);
}

std::string FullListener::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

// A self-signed certificate and its key, made fresh for each server.
struct TestHttpServer::Tls {
    SSL_CTX* context = nullptr;

    Tls() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (key == nullptr || cert == nullptr)
            throw std::runtime_error("certificate generation failed");
        // Versions count from zero: 2 means X.509 v3, which extensions such as the one below
        // require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago until a day from now, in seconds.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // The issuer is the certificate's own subject, which makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3{};
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // Clients match an IP address against the subject alternative names, so the common name
        // alone would not do.
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name,
                                                  "IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        // Signed last, because the signature covers every field set above.
        X509_sign(cert, key, EVP_sha256());
        context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context, cert);
        SSL_CTX_use_PrivateKey(context, key);
        // The context holds its own references to the certificate and the key, so the local ones
        // can go.
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~Tls() { SSL_CTX_free(context); }
};

struct TestHttpServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    // Frees only the TLS state; the descriptor belongs to the connection's thread, which closes it
    // afterwards.
    ~Connection() {
        if (ssl != nullptr)
            SSL_free(ssl);
    }

    // Positive is a byte count; zero or less means the end or a failure, which serve() treats
    // alike.
    long receive(char* buffer, std::size_t size) {
        if (ssl != nullptr) {
            int got = SSL_read(ssl, buffer, static_cast<int>(size));
            return got > 0 ? got : -1;
        }
        return ::recv(fd, buffer, size, 0);
    }

    // One call may take only part of the bytes, so the rest is sent again until none is left. On a
    // plain socket MSG_NOSIGNAL turns a client that hung up into a false answer instead of a
    // SIGPIPE.
    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            long sent = 0;
            if (ssl != nullptr)
                sent = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
            else
                sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
};

TestHttpServer::TestHttpServer() {
    m_listen_fd = listen_loopback(m_port);
    // The new thread may itself add to m_threads as soon as a client connects, so the list is
    // locked while it is filled here.
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back([this, fd = m_listen_fd] { accept_loop(fd, false); });
}

TestHttpServer::~TestHttpServer() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so no thread can test the flag in wait() and then miss the
        // notification. The shutdowns wake threads blocked in accept or in reading and sending,
        // which the condition variable cannot reach.
        m_stopping = true;
        for (int fd : {m_listen_fd, m_tls_fd})
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        for (int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_stop_signal.notify_all();
    // Accept loops may still add threads until they see the stop; join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            // Taken out under the lock but joined without it, because a connection's thread needs
            // the lock to remove its descriptor before it can end.
            threads.swap(m_threads);
            for (int fd : m_open_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        if (threads.empty())
            break;
        for (auto& thread : threads)
            thread.join();
    }
    for (int fd : {m_listen_fd, m_tls_fd})
        if (fd >= 0)
            ::close(fd);
}

std::string TestHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void TestHttpServer::enable_tls() {
    // Made before the thread starts, since connection threads use the context without a lock.
    m_tls = std::make_unique<Tls>();
    m_tls_fd = listen_loopback(m_tls_port);
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back([this, fd = m_tls_fd] { accept_loop(fd, true); });
}

std::string TestHttpServer::tls_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_tls_port) + std::string(path);
}

void TestHttpServer::on(const std::string& path, Reply reply) {
    on_sequence(path, {std::move(reply)});
}

void TestHttpServer::on_sequence(const std::string& path, std::vector<Reply> replies) {
    std::vector<std::shared_ptr<const Reply>> shared;
    for (Reply& reply : replies)
        shared.push_back(std::make_shared<const Reply>(std::move(reply)));
    std::lock_guard lock(m_mutex);
    // Replaces the replies but not the recorded requests, so the position in the new sequence
    // still counts earlier requests of the path.
    m_replies[path] = std::move(shared);
}

std::size_t TestHttpServer::request_count(std::string_view path) const {
    return requests(path).size();
}

std::vector<RecordedRequest> TestHttpServer::requests(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    auto found = m_requests.find(path);
    return found == m_requests.end() ? std::vector<RecordedRequest>{} : found->second;
}

bool TestHttpServer::wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    // `forever` is negative, and a timed wait with it would end at once, so it gets a wait without
    // a time limit.
    if (duration == forever) {
        m_stop_signal.wait(lock, [&] { return m_stopping; });
        return false;
    }
    // wait_for() answers the flag's value: a time-out with the flag unset becomes true, meaning
    // carry on.
    return !m_stop_signal.wait_for(lock, duration, [&] { return m_stopping; });
}

void TestHttpServer::accept_loop(int listen_fd, bool tls) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(m_mutex);
        // The destructor's shutdown makes accept fail, which ends the loop. A client accepted just
        // as the stop began is closed here and gets no thread.
        if (fd < 0 || m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        m_open_fds.push_back(fd);
        m_threads.emplace_back([this, fd, tls] {
            {
                Connection connection;
                connection.fd = fd;
                bool ready = true;
                if (tls) {
                    connection.ssl = SSL_new(m_tls->context);
                    SSL_set_fd(connection.ssl, fd);
                    // The client under test is expected to refuse the certificate here.
                    ready = SSL_accept(connection.ssl) == 1;
                    ERR_clear_error();
                }
                if (ready)
                    serve(connection);
            }
            std::lock_guard inner(m_mutex);
            // Removed and closed under one lock: otherwise the destructor could shut down a number
            // the system had already given to another descriptor.
            std::erase(m_open_fds, fd);
            ::close(fd);
        });
    }
}

void TestHttpServer::serve(Connection& connection) {
    std::string received;
    char buffer[4096];
    // Searches all bytes so far, since the blank line may be split between two reads.
    while (received.find("\r\n\r\n") == std::string::npos) {
        long got = connection.receive(buffer, sizeof buffer);
        if (got <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(got));
    }

    RecordedRequest request;
    std::string_view head(received.data(), received.find("\r\n\r\n"));
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::size_t first_space = request_line.find(' ');
    std::size_t second_space = request_line.find(' ', first_space + 1);
    // "GET /a HTTP/1.1" has spaces at 3 and 6, giving "/a". A query string stays part of the path
    // and so of the lookup.
    request.path = std::string(
        request_line.substr(first_space + 1, second_space - first_space - 1));
    while (line_end != std::string_view::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        // `head` stops before the blank line, so the last field has no line end after it and runs
        // to the end of the view.
        std::string_view line = head.substr(
            start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trim(line.substr(colon + 1))));
    }

    std::shared_ptr<const Reply> chosen;
    {
        std::lock_guard lock(m_mutex);
        auto& seen = m_requests[request.path];
        // Recorded before any delay, so a test can see the request while its reply is still held
        // back.
        seen.push_back(request);
        auto found = m_replies.find(request.path);
        if (found == m_replies.end()) {
            chosen = std::make_shared<const Reply>(Reply{.status = 404, .body = "not found"});
        } else {
            const auto& replies = found->second;
            // With two replies, requests one, two and three get indexes 0, 1 and 1. The shared
            // pointer keeps the reply alive if on() replaces it while it is being sent.
            chosen = replies[std::min(seen.size() - 1, replies.size() - 1)];
        }
    }
    const Reply& reply = *chosen;

    if (reply.delay_head.count() != 0 && !wait(reply.delay_head))
        return;

    std::string encoded = reply.gzip ? gzip_bytes(reply.body) : std::string();
    // A view into `encoded` or the reply, both of which live until the function returns. Ranges,
    // stalls and cuts below therefore count compressed bytes when gzip is on.
    std::string_view body = reply.gzip ? std::string_view(encoded) : std::string_view(reply.body);
    int status = reply.status;
    std::vector<std::string> headers = reply.headers;
    if (reply.honour_range) {
        auto range = request.header("Range");
        if (range && range->starts_with("bytes=") && range->ends_with("-")) {
            // Drops the six characters of "bytes=" and the final "-". For "bytes=5-" and a body of
            // 10 bytes this gives 5, "bytes 5-9/10" and the last five bytes. A range with an end,
            // such as "bytes=0-4", does not get here and is answered as if absent.
            std::uint64_t from = std::stoull(range->substr(6, range->size() - 7));
            std::string total = std::to_string(body.size());
            if (from < body.size()) {
                status = 206;
                headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                                  std::to_string(body.size() - 1) + "/" + total);
                body.remove_prefix(from);
            } else {
                status = 416;
                headers.push_back("Content-Range: bytes */" + total);
                body = {};
            }
        }
    }

    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                      "\r\nConnection: close\r\n";
    // The size after the range cut but before `close_after`, so a reply cut short promises more
    // than it sends.
    if (reply.content_length)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (reply.gzip)
        out += "Content-Encoding: gzip\r\n";
    for (const auto& line : headers)
        out += line + "\r\n";
    out += "\r\n";
    if (!connection.send_all(out))
        return;

    std::size_t sent = 0;
    std::size_t end = reply.close_after ? std::min(*reply.close_after, body.size()) : body.size();
    while (sent < end) {
        std::size_t piece = end - sent;
        // Bytes before `trickle_from` go out without the trickle's wait. With trickle_from 10,
        // trickle_bytes 4 and a body of 17, the pieces are 10, 4 and 3.
        bool trickling = reply.trickle_bytes != 0 && sent >= reply.trickle_from;
        if (trickling)
            piece = std::min(piece, reply.trickle_bytes);
        else if (reply.trickle_bytes != 0)
            piece = std::min(piece, reply.trickle_from - sent);
        // Ends a piece exactly at the stall point, as the test for equality below would otherwise
        // miss it. With stall_after 5 and a body of 8, five bytes go out, then the wait, then
        // three.
        if (reply.stall_after && sent < *reply.stall_after)
            piece = std::min(piece, *reply.stall_after - sent);
        if (reply.stall_after && sent == *reply.stall_after && !wait(reply.stall_for))
            return;
        if (trickling && reply.trickle_every.count() != 0 && !wait(reply.trickle_every))
            return;
        if (!connection.send_all(body.substr(sent, piece)))
            return;
        sent += piece;
    }
    // Reached when `close_after` equals `stall_after`: the loop ended before its own wait, so the
    // stall happens here, before the connection closes.
    if (reply.stall_after && sent == *reply.stall_after && sent < body.size())
        wait(reply.stall_for);
}

} // namespace tolvek::test
