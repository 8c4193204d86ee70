#pragma once

// The status exchange of the Minecraft Java server-list ping: whether the game server is up, its
// version, its players and how long a connection to it takes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "platform/platform.h"

namespace tolvek {

// The answer of server_status. Fields in the order of its JSON keys.
struct ServerStatus {
    bool online = false;
    std::int64_t players = 0;
    std::int64_t max = 0;
    std::vector<std::string> names;
    std::string version;
    std::uint64_t ping_ms = 0; // the time taken to resolve and connect
    bool operator==(const ServerStatus&) const = default;
};

// The time the whole exchange may take, name resolution included.
inline constexpr std::chrono::milliseconds server_ping_limit{5000};
inline constexpr std::uint16_t default_server_port = 25565;
// The largest packet length L and JSON length N accepted.
inline constexpr std::int32_t max_status_length = 1'048'576;
// The most sample names kept.
inline constexpr std::size_t max_status_names = 12;
// The protocol version announced in the handshake.
inline constexpr std::uint32_t ping_protocol_version = 5;

struct ServerAddress {
    std::string host;
    std::uint16_t port = default_server_port;
    bool operator==(const ServerAddress&) const = default;
};

// Splits at the last ":": the host is the text before it (not trimmed, no bracket form) and the
// port the text after it when that is an optional "+" and digits of a value up to 65535;
// otherwise, and without a ":", the port is 25565.
ServerAddress split_server_address(std::string_view server);

// Appends the VarInt form of `value`: 7 bits per byte, lowest first, 0x80 when more follow.
void write_varint(std::uint32_t value, std::string& buffer);

// Where the reads of the answer come from.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to `size` bytes into `buffer`; 0 at the end of the stream.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// Reads one VarInt, one byte per read, at most 5 bytes: the n-th byte's low 7 bits count
// 7·n places up, bits past 32 falling away; the value is the 32 bits as a signed number. The end
// of the stream fails; a fifth byte with 0x80 set fails with "bad varint".
Result<std::int32_t> read_varint(ByteStream& stream);

// The failure "bad length", for a packet or JSON length out of range.
Error bad_length_error();

// The bytes sent, in one buffer: the handshake (id 0, protocol 5, host, port big-endian, next
// state 1) after its VarInt length, then the status request (1, 0).
std::string status_request(const ServerAddress& address);

// Reads the answer: L (1 to 1,048,576), the packet id (ignored), N (0 to 1,048,576) and exactly
// N bytes, which it returns. Nothing after the N bytes is read.
Result<std::string> read_status_answer(ByteStream& stream);

// The `name` member of one `sample` entry when it is a text; nothing otherwise.
std::optional<std::string> json_name_field(json::Value entry);

// The online status that a status JSON text gives; fails unless `text` is one JSON value with
// nothing but white space after it. Counts that are no signed 64-bit integers count 0.
Result<ServerStatus> read_status_json(std::string_view text, std::uint64_t ping_ms);

// Name resolution as the ping asks for it; it may block for a long time.
using HostResolver = std::function<Result<std::vector<platform::SocketAddress>>(
    const std::string& host, std::uint16_t port)>;

struct PingOptions {
    std::chrono::milliseconds limit = server_ping_limit;
    HostResolver resolve = platform::resolve_tcp;
};

// The status of the server at `server` (host[:port]); the offline status (all zero and empty) on
// any failure and when the limit runs out first. A name resolution still running then is
// abandoned on its own thread, never waited for. Never fails.
ServerStatus ping_server(std::string_view server, const PingOptions& options = {});

// The compact JSON form, keys in field order.
void write_server_status(json::Writer& out, const ServerStatus& status);

} // namespace tolvek
