// TCP connections whose every wait ends at a deadline: non-blocking sockets and poll.

#include "platform/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tolvek::platform {

namespace {

// The error for a passed deadline; its kind, ErrorKind::timeout, keeps it apart from the system
// errors the calls here report.
Error timeout_error() {
    return Error{ErrorKind::timeout, "the time limit ran out", 0};
}

// Waits until `fd` is ready for `events` or the deadline passes.
Result<void> wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        // Rounded up, so that a remainder of 0.3 ms waits 1 ms instead of counting as zero and
        // giving up before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return tl::unexpected(timeout_error());
        pollfd entry{fd, events, 0};
        // The cap keeps a distant deadline within poll's int. With 150 s left, the loop polls for
        // 60 s, 60 s and 30 s, and each pass works out the time left afresh, which also covers a
        // wait cut short by a signal.
        const int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
        const int rc = ::poll(&entry, 1, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(system_error(errno));
        }
        if (rc > 0)
            return {};
    }
}

// Copies the raw bytes of the sockaddr, so the result does not depend on the caller's local
// structure. connect() turns them back into a sockaddr.
SocketAddress to_socket_address(const void* address, std::size_t length) {
    return SocketAddress{std::string(static_cast<const char*>(address), length)};
}

} // namespace

// Numeric addresses are tried first, IPv4 then IPv6, and give one entry without a resolver lookup.
// Other names go to getaddrinfo, and its order of addresses is kept. A successful result holds at
// least one address.
Result<std::vector<SocketAddress>> resolve_tcp(const std::string& host, std::uint16_t port) {
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return std::vector<SocketAddress>{to_socket_address(&v4, sizeof v4)};
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return std::vector<SocketAddress>{to_socket_address(&v6, sizeof v6)};
    }
    // An empty name, or one with a NUL inside, names no host.
    if (host.empty() || host.find('\0') != std::string::npos)
        return fail(ErrorKind::connection, "no address for the host");

    // Both families are asked for. Fixing the socket type and protocol keeps the resolver from
    // repeating an address for each kind of socket.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return fail(ErrorKind::connection, ::gai_strerror(rc));
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            // No service name was passed to getaddrinfo, so the port is filled in here, in network
            // byte order: 443 is stored as the bytes 0x01 0xBB.
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            address.sin_port = htons(port);
            addresses.push_back(to_socket_address(&address, sizeof address));
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            address.sin6_port = htons(port);
            addresses.push_back(to_socket_address(&address, sizeof address));
        }
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        return fail(ErrorKind::connection, "no address for the host");
    return addresses;
}

Result<TcpStream> TcpStream::connect(const SocketAddress& address, Deadline deadline) {
    if (address.bytes.size() < sizeof(sa_family_t) ||
        address.bytes.size() > sizeof(sockaddr_storage))
        return tl::unexpected(system_error(EINVAL));
    sockaddr_storage storage{};
    std::memcpy(&storage, address.bytes.data(), address.bytes.size());
    Descriptor socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return tl::unexpected(system_error(errno));
    const int fd = socket.get();
    TcpStream stream(std::move(socket));
    const auto* target = reinterpret_cast<const sockaddr*>(&storage);
    const auto length = static_cast<socklen_t>(address.bytes.size());
    if (::connect(fd, target, length) == 0)
        return stream;
    if (errno != EINPROGRESS && errno != EINTR)
        return tl::unexpected(system_error(errno));
    TRY_VOID(wait_ready(fd, POLLOUT, deadline));
    int code = 0;
    socklen_t code_length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &code_length) != 0)
        return tl::unexpected(system_error(errno));
    if (code != 0)
        return tl::unexpected(system_error(code));
    return stream;
}

Result<void> TcpStream::write_all(std::string_view bytes, Deadline deadline) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(m_fd.get(), bytes.data() + written, bytes.size() - written,
                                 MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return fail(ErrorKind::connection, "the connection accepted no byte");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return tl::unexpected(system_error(errno));
        TRY_VOID(wait_ready(m_fd.get(), POLLOUT, deadline));
    }
    return {};
}

Result<std::size_t> TcpStream::read_some(char* buffer, std::size_t size, Deadline deadline) {
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer, size, 0);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return tl::unexpected(system_error(errno));
        TRY_VOID(wait_ready(m_fd.get(), POLLIN, deadline));
    }
}

} // namespace tolvek::platform
