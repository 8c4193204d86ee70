/*
 * Asks a game server for its status over TCP and turns the JSON answer into a ServerStatus.
 * ping_server splits the address, fixes one deadline and hands both to query_status, which
 * resolves the host on a separate thread, connects to the first address that accepts, sends
 * status_request, and passes the answer through read_status_answer to read_status_json. Failures
 * travel up as Result errors until ping_server replaces them with a default ServerStatus. The
 * protocol steps read through ByteStream, so they do not depend on a socket.
 */
#include "net/server_ping.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/decimal.h"

namespace tolvek {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // The bound of 65535 is what lets the cast below keep the whole value.
    auto port = parse_unsigned_decimal(text, 65535);
    if (!port)
        return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

// The error for a read of 0 bytes while more are due; read_varint and read_status_answer both
// return it.
Error end_of_stream_error() {
    return Error{ErrorKind::connection, "the server closed the connection", 0};
}

// The connection as the answer's reader sees it: every read ends at the exchange's deadline.
class TcpByteStream final : public ByteStream {
public:
    TcpByteStream(platform::TcpStream& stream, platform::Deadline deadline)
        : m_stream(stream), m_deadline(deadline) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        return m_stream.read_some(buffer, size, m_deadline);
    }

private:
    // Borrowed, not owned: the stream must outlive this reader, which query_status ensures by
    // declaring it first.
    platform::TcpStream& m_stream;
    // A fixed point in time, not a span, so an answer arriving in many small pieces gets no extra
    // time per piece.
    platform::Deadline m_deadline;
};

// What a resolution on its own thread hands over. The thread holds a share, so a resolution
// that outlives the ping's wait finishes into it and is dropped with it.
struct Resolution {
    // Guards `result`, which the resolving thread writes and the waiting thread reads.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<std::vector<platform::SocketAddress>>> result;
};

// Runs `resolve` on a detached thread and waits for it no longer than `deadline`. A blocking
// lookup cannot be interrupted, so on a time-out it is left running and its result goes unread.
Result<std::vector<platform::SocketAddress>> resolve_before(const HostResolver& resolve,
                                                            const std::string& host,
                                                            std::uint16_t port,
                                                            platform::Deadline deadline) {
    auto resolution = std::make_shared<Resolution>();
    try {
        // The captures are copies because the thread may still run after this function has
        // returned and its reference parameters are gone.
        std::thread([resolution, resolve, host, port] {
            Result<std::vector<platform::SocketAddress>> found = resolve(host, port);
            // The lock is taken after the lookup, not around it: wait_until needs the mutex back
            // before it can return, so a lock held through a slow lookup would defeat the
            // deadline.
            std::lock_guard lock(resolution->mutex);
            resolution->result = std::move(found);
            resolution->done.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        return fail(ErrorKind::connection, e.what());
    }
    std::unique_lock lock(resolution->mutex);
    // The predicate covers a result stored before the wait began, whose notification would
    // otherwise be missed, as well as spurious wake-ups.
    if (!resolution->done.wait_until(lock, deadline,
                                     [&] { return resolution->result.has_value(); }))
        return fail(ErrorKind::timeout, "name resolution ran out of time");
    return std::move(*resolution->result);
}

// The exchange of steps 4 to 10; any failure makes the caller answer offline.
Result<ServerStatus> query_status(const ServerAddress& address, const PingOptions& options,
                                  platform::Deadline deadline) {
    // The clock starts before name resolution, so ping_ms covers the lookup, failed connection
    // attempts and the successful one, but not the status exchange.
    const Clock::time_point start = Clock::now();
    std::vector<platform::SocketAddress> addresses = TRY(
        resolve_before(options.resolve, address.host, address.port, deadline));
    std::optional<platform::TcpStream> stream;
    Error last = Error{ErrorKind::connection, "no address for the host", 0};
    for (const platform::SocketAddress& candidate : addresses) {
        Result<platform::TcpStream> connected = platform::TcpStream::connect(candidate, deadline);
        if (connected) {
            stream = std::move(*connected);
            break;
        }
        last = std::move(connected).error();
        // The attempts share one deadline, so after a time-out no time is left for the next
        // address. Other failures, such as a refusal, move on to it.
        if (last.kind == ErrorKind::timeout)
            break;
    }
    if (!stream)
        return tl::unexpected(std::move(last));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                               start);
    const std::uint64_t ping_ms = static_cast<std::uint64_t>(elapsed.count());

    TRY_VOID(stream->write_all(status_request(address), deadline));
    TcpByteStream reader(*stream, deadline);
    const std::string json_text = TRY(read_status_answer(reader));
    return read_status_json(json_text, ping_ms);
}

// The member `key` of `value`; nothing when `value` is no object or has no such member.
std::optional<json::Value> member(json::Value value, std::string_view key) {
    simdjson::dom::object object;
    json::Value found;
    // The order matters: `object` is set only when get_object succeeds, and the short circuit
    // keeps at_key off an unset one.
    if (value.get_object().get(object) != simdjson::SUCCESS ||
        object.at_key(key).get(found) != simdjson::SUCCESS)
        return std::nullopt;
    return found;
}

// A count: an integer literal that fits a signed 64-bit number, else 0.
std::int64_t read_count(std::optional<json::Value> value) {
    std::int64_t count = 0;
    // A missing member, 12.5 or the string "12" gives 0; a negative integer passes through
    // unchanged.
    if (!value || !value->is_int64() || value->get_int64().get(count) != simdjson::SUCCESS)
        return 0;
    return count;
}

} // namespace

// Splits at the last colon: "example.org:25570" gives host "example.org" and port 25570. Without a
// colon the whole text is the host. A port that does not parse, as in "example.org:abc", is
// dropped and the default port used, so this step cannot fail.
ServerAddress split_server_address(std::string_view server) {
    const std::size_t colon = server.rfind(':');
    if (colon == std::string_view::npos)
        return ServerAddress{std::string(server), default_server_port};
    return ServerAddress{std::string(server.substr(0, colon)),
                         parse_port(server.substr(colon + 1)).value_or(default_server_port)};
}

// Appends `value` in groups of 7 bits, lowest first, with the high bit set on each byte that has a
// successor. 300 becomes 0xAC 0x02: 300 & 0x7F is 0x2C, plus 0x80, then 300 >> 7 is 2. Zero still
// takes one byte.
void write_varint(std::uint32_t value, std::string& buffer) {
    while (value >= 0x80) {
        buffer.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    buffer.push_back(static_cast<char>(value));
}

// The reverse of write_varint: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. It reads byte by byte so as
// to take nothing beyond the number. The result is signed, so FF FF FF FF 0F comes back as -1 and
// callers must check for negative lengths. A fifth byte that still announces a successor is an
// error.
Result<std::int32_t> read_varint(ByteStream& stream) {
    std::uint32_t value = 0;
    for (int n = 0; n < 5; ++n) {
        char byte = 0;
        const std::size_t got = TRY(stream.read(&byte, 1));
        if (got == 0)
            return tl::unexpected(end_of_stream_error());
        const auto bits = static_cast<std::uint8_t>(byte);
        // 7·4 = 28: only the low 4 bits of a fifth byte still fit 32 bits.
        value |= static_cast<std::uint32_t>(bits & 0x7F) << (7 * n);
        if ((bits & 0x80) == 0)
            return static_cast<std::int32_t>(value);
    }
    return fail("bad varint");
}

Error bad_length_error() {
    return Error{ErrorKind::text, "bad length", 0};
}

// Builds two packets to be sent in one write. The first is assembled in `body` because its length
// has to precede it.
std::string status_request(const ServerAddress& address) {
    std::string body;
    write_varint(0, body);
    write_varint(ping_protocol_version, body);
    write_varint(static_cast<std::uint32_t>(address.host.size()), body);
    body += address.host;
    // High byte first: port 25565 is 0x63DD and goes out as 0x63, 0xDD.
    body.push_back(static_cast<char>(address.port >> 8));
    body.push_back(static_cast<char>(address.port & 0xFF));
    write_varint(1, body);

    std::string request;
    write_varint(static_cast<std::uint32_t>(body.size()), request);
    request += body;
    // The second packet: length 1, then its single byte 0.
    write_varint(1, request);
    write_varint(0, request);
    return request;
}

Result<std::string> read_status_answer(ByteStream& stream) {
    const std::int32_t packet_length = TRY(read_varint(stream));
    if (packet_length < 1 || packet_length > max_status_length)
        return tl::unexpected(bad_length_error());
    TRY(read_varint(stream)); // the packet id, whatever it is
    const std::int32_t json_length = TRY(read_varint(stream));
    // Checked before the string is allocated, since the length comes from the server and a
    // negative one would turn into a huge size_t. Zero is allowed and gives an empty text without
    // a further read.
    if (json_length < 0 || json_length > max_status_length)
        return tl::unexpected(bad_length_error());
    std::string text(static_cast<std::size_t>(json_length), '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        // One read may bring just part of the text, so the loop continues from `have` until the
        // stated length is reached.
        const std::size_t got = TRY(stream.read(text.data() + have, text.size() - have));
        if (got == 0)
            return tl::unexpected(end_of_stream_error());
        have += got;
    }
    return text;
}

// The name is copied because the view points into memory of the parsed document.
std::optional<std::string> json_name_field(json::Value entry) {
    std::optional<json::Value> name = member(entry, "name");
    std::string_view text;
    if (!name || name->get_string().get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return std::string(text);
}

// Only text that fails to parse is an error. Members that are missing or of another type leave
// their fields at a default, so a server with a sparse answer still counts as online.
Result<ServerStatus> read_status_json(std::string_view text, std::uint64_t ping_ms) {
    const json::Document document = TRY(json::Document::parse(text));
    const json::Value root = document.root();
    ServerStatus status;
    status.online = true;
    status.ping_ms = ping_ms;
    if (std::optional<json::Value> players = member(root, "players")) {
        status.players = read_count(member(*players, "online"));
        status.max = read_count(member(*players, "max"));
        simdjson::dom::array sample;
        std::optional<json::Value> sample_value = member(*players, "sample");
        if (sample_value && sample_value->get_array().get(sample) == simdjson::SUCCESS) {
            for (json::Value entry : sample) {
                // Counts the names kept, not the entries seen: entries without a string name are
                // skipped and use up no place.
                if (status.names.size() == max_status_names)
                    break;
                if (std::optional<std::string> name = json_name_field(entry))
                    status.names.push_back(std::move(*name));
            }
        }
    }
    if (std::optional<json::Value> version = member(root, "version")) {
        std::string_view name;
        if (std::optional<json::Value> name_value = member(*version, "name");
            name_value && name_value->get_string().get(name) == simdjson::SUCCESS)
            status.version = std::string(name);
    }
    return status;
}

// The limit covers the whole ping, from resolution to the last byte of the answer. The cause of a
// failure is dropped here; the caller sees just the default status.
ServerStatus ping_server(std::string_view server, const PingOptions& options) {
    const platform::Deadline deadline = Clock::now() + options.limit;
    const ServerAddress address = split_server_address(server);
    Result<ServerStatus> status = query_status(address, options, deadline);
    if (!status)
        return ServerStatus{};
    return std::move(*status);
}

// Writes the same six members whatever the outcome, so a reader of the JSON finds them for an
// offline server too.
void write_server_status(json::Writer& out, const ServerStatus& status) {
    out.begin_object()
        .member("online", status.online)
        .key("players")
        .signed_number(status.players)
        .key("max")
        .signed_number(status.max)
        .member("names", status.names)
        .member("version", status.version)
        .member("ping_ms", status.ping_ms)
        .end_object();
}

} // namespace tolvek
