#pragma once

// What travels over the script bridge, without the web view: the messages of the page, the
// scripts that carry answers and events back, the injected script and the page's policy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace tolvek {

// A message from the page longer than this is refused unread.
inline constexpr std::size_t bridge_message_max_bytes = 4 * 1024 * 1024;

// A fresh key for one start: 32 random bytes as 64 lowercase hexadecimal digits. Fails only
// when the system has no randomness to give.
Result<std::string> make_bridge_key();

// A page command call: the call's number in its page, the command's name as sent, and the
// argument value as compact JSON text.
struct InvokeMessage {
    std::uint64_t id = 0;
    std::string command;
    std::string args;
};

// The requests the page may make of its own window.
enum class WindowRequest { minimize, close, start_dragging, toggle_maximize };

struct WindowMessage {
    WindowRequest request = WindowRequest::minimize;
};

using BridgeMessage = std::variant<InvokeMessage, WindowMessage>;

// Reads one message of the page. Refused (with a reason for the log): a text that is too long
// or not a JSON object, a message whose "key" is not exactly `key`, an unknown "kind" or
// request, a missing or mistyped "id" or "command". A missing "args" is an empty object.
Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view key);

// The script that resolves (answer holds JSON) or rejects (answer holds the error text) the
// page's call `id`.
std::string answer_script(std::string_view key, std::uint64_t id,
                          const Result<std::string>& answer);

// The script that delivers the event `event` with the JSON payload to the page's listeners.
std::string event_script(std::string_view key, std::string_view event, std::string_view payload);

// The injected script: `script_template` (bridge.js) with its key placeholder replaced.
std::string bridge_user_script(std::string_view script_template, std::string_view key);

} // namespace tolvek
