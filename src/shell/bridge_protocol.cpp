#include "shell/bridge_protocol.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "platform/platform.h"

namespace tolvek {

namespace {

constexpr std::string_view key_placeholder = "@TOLVEK_BRIDGE_KEY@";

// The receiver call of the injected script, with the message as a JSON string so that the page
// parses it as data and never runs it as code.
std::string receiver_call(std::string_view key, std::string_view message) {
    // The message is already JSON and is quoted once more as a string: {"id":7} travels as
    // "{\"id\":7}".
    return "window.__tolvek_receive(" + json::quote(key) + "," + json::quote(message) + ");";
}

// The view returned points into the parsed document and is valid only while that document lives. A
// missing member and one that is not a string give the same error.
Result<std::string_view> read_member_string(simdjson::dom::object object, std::string_view name) {
    std::string_view value;
    if (object.at_key(name).get_string().get(value) != simdjson::SUCCESS)
        return fail("the message has no text \"" + std::string(name) + "\"");
    return value;
}

} // namespace

Result<std::string> make_bridge_key() {
    // From the system directly: the cryptographic library is not set up this early in a start.
    unsigned char bytes[32];
    if (!platform::random_bytes(bytes))
        return fail("no random bytes for the bridge key");
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        key += digits[byte >> 4];
        key += digits[byte & 15];
    }
    return key;
}

Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view key) {
    if (text.size() > bridge_message_max_bytes)
        return fail("the message is too long");
    json::Document document = TRY(json::Document::parse(text));
    simdjson::dom::object object;
    if (document.root().get_object().get(object) != simdjson::SUCCESS)
        return fail("the message is not an object");
    Result<std::string_view> sent_key = read_member_string(object, "key");
    // An empty `key` matches nothing, so a message sending "key":"" is refused even if no key was
    // set.
    if (!sent_key || *sent_key != key || key.empty())
        return fail("the message does not carry the bridge key");
    std::string_view kind = TRY(read_member_string(object, "kind"));
    if (kind == "invoke") {
        InvokeMessage message;
        std::uint64_t id = 0;
        // A negative number, a fraction or a number sent as text is refused here.
        if (object.at_key("id").get_uint64().get(id) != simdjson::SUCCESS)
            return fail("the call has no number \"id\"");
        message.id = id;
        // Copied, because the view would dangle once the document is destroyed on return.
        message.command = std::string(TRY(read_member_string(object, "command")));
        json::Value args;
        // Any JSON value is accepted, not just an object; its shape is left to whoever handles the
        // command.
        if (object.at_key("args").get(args) == simdjson::SUCCESS)
            message.args = simdjson::to_string(args);
        else
            message.args = "{}";
        return message;
    }
    if (kind == "window") {
        std::string_view request = TRY(read_member_string(object, "request"));
        struct Name {
            std::string_view text;
            WindowRequest request;
        };
        static constexpr Name names[] = {
            {"minimize", WindowRequest::minimize},
            {"close", WindowRequest::close},
            {"start_dragging", WindowRequest::start_dragging},
            {"toggle_maximize", WindowRequest::toggle_maximize},
        };
        for (const Name& name : names)
            if (name.text == request)
                return WindowMessage{name.request};
        return fail("unknown window request \"" + std::string(request) + "\"");
    }
    return fail("unknown message kind \"" + std::string(kind) + "\"");
}

std::string answer_script(std::string_view key, std::uint64_t id,
                          const Result<std::string>& answer) {
    std::string message = "{\"kind\":\"answer\",\"id\":" + std::to_string(id);
    if (answer)
        message += ",\"ok\":true,\"value\":" + *answer + "}";
    else
        message += ",\"ok\":false,\"error\":" + json::quote(answer.error().text) + "}";
    return receiver_call(key, message);
}

// The event name is quoted here, but the payload goes in unchanged and must be valid JSON, never
// empty.
std::string event_script(std::string_view key, std::string_view event, std::string_view payload) {
    std::string message = "{\"kind\":\"event\",\"event\":" + json::quote(event) +
                          ",\"payload\":" + std::string(payload) + "}";
    return receiver_call(key, message);
}

std::string bridge_user_script(std::string_view script_template, std::string_view key) {
    std::string script(script_template);
    // Replaces each occurrence. The search resumes after the inserted key, so inserted text is not
    // scanned again.
    for (std::size_t at = script.find(key_placeholder); at != std::string::npos;
         at = script.find(key_placeholder, at + key.size()))
        script.replace(at, key_placeholder.size(), key);
    return script;
}

} // namespace tolvek
