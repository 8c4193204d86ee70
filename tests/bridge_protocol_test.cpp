/*
 * Pins the text protocol between the page and the shell: making keys, reading incoming messages,
 * building the scripts that carry answers and events back, and filling in the injected script.
 * Most reading cases build their JSON through one helper that puts a shared key in front, then
 * expect either a certain variant alternative or an exact error text. The script cases compare
 * whole strings, so a change in field order or escaping shows up here.
 */
#include "shell/bridge_protocol.h"

#include <set>

#include <gtest/gtest.h>

#include "shell/embedded_file.h"

namespace tolvek {
namespace {

// Has the length and alphabet that generated keys are checked for below, while its fixed value
// keeps the expected texts predictable.
const std::string key(64, 'a');

// `rest` is pasted in as raw JSON members without outer braces. It must hold at least one member,
// because the comma after the key is always written.
std::string message(const std::string& rest) {
    return "{\"key\":\"" + key + "\"," + rest + "}";
}

TEST(BridgeProtocol, KeysAreFreshHexadecimal) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        Result<std::string> made = make_bridge_key();
        ASSERT_TRUE(made);
        EXPECT_EQ(made->size(), 64u);
        EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*made);
    }
    // A repeated key would collapse in the set and leave fewer than 20 entries.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(BridgeProtocol, ReadsCallsAndWindowRequests) {
    Result<BridgeMessage> call = read_bridge_message(
        message(R"("kind":"invoke","id":7,"command":"set_addon","args":{"id":"x", "on":true})"),
        key);
    ASSERT_TRUE(call) << call.error().text;
    const auto& invoke = std::get<InvokeMessage>(*call);
    EXPECT_EQ(invoke.id, 7u);
    EXPECT_EQ(invoke.command, "set_addon");
    // The blank after the comma in the sent text is gone here: the arguments come back as compact
    // JSON, not as a slice of the message.
    EXPECT_EQ(invoke.args, R"({"id":"x","on":true})");

    Result<BridgeMessage> bare = read_bridge_message(
        message(R"("kind":"invoke","id":1,"command":"x ")"), key);
    ASSERT_TRUE(bare);
    // The trailing blank survives, so the reader does not trim command names. Absent arguments
    // turn into an empty object.
    EXPECT_EQ(std::get<InvokeMessage>(*bare).command, "x ");
    EXPECT_EQ(std::get<InvokeMessage>(*bare).args, "{}");
    // An array passes as well: whether the arguments suit the command is not decided while reading
    // the message.
    Result<BridgeMessage> listed = read_bridge_message(
        message(R"("kind":"invoke","id":1,"command":"open_folder","args":["kind"])"), key);
    ASSERT_TRUE(listed);
    EXPECT_EQ(std::get<InvokeMessage>(*listed).args, R"(["kind"])");

    const std::pair<const char*, WindowRequest> requests[] = {
        {"minimize", WindowRequest::minimize},
        {"close", WindowRequest::close},
        {"start_dragging", WindowRequest::start_dragging},
        {"toggle_maximize", WindowRequest::toggle_maximize},
    };
    // The raw string stops right after the opening quote of the request value, so the name and a
    // closing quote complete it, as in "request":"close".
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        Result<BridgeMessage> read = read_bridge_message(
            message(std::string(R"("kind":"window","request":")") + name + "\""), key);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(std::get<WindowMessage>(*read).request, request);
    }
}

TEST(BridgeProtocol, RefusesMessagesWithoutTheKeyOrOfTheWrongShape) {
    const std::string other_key(64, 'b');
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // The key cases carry an otherwise valid window request, so only the key can be the reason for
    // refusal. The cut key has 63 characters. The long command alone fills
    // bridge_message_max_bytes, so the text around it pushes the message over the limit whatever
    // that constant is.
    const Case cases[] = {
        {"no key", R"({"kind":"window","request":"close"})",
         "the message does not carry the bridge key"},
        {"another key", "{\"key\":\"" + other_key + R"(","kind":"window","request":"close"})",
         "the message does not carry the bridge key"},
        {"key cut short", "{\"key\":\"" + key.substr(1) + R"(","kind":"window","request":"close"})",
         "the message does not carry the bridge key"},
        {"key not a text", R"({"key":1,"kind":"window","request":"close"})",
         "the message does not carry the bridge key"},
        {"not an object", "[\"" + key + "\"]", "the message is not an object"},
        {"unknown kind", message(R"("kind":"eval")"), "unknown message kind \"eval\""},
        {"unknown request", message(R"("kind":"window","request":"fullscreen")"),
         "unknown window request \"fullscreen\""},
        {"no id", message(R"("kind":"invoke","command":"get_info")"),
         "the call has no number \"id\""},
        {"negative id", message(R"("kind":"invoke","id":-1,"command":"get_info")"),
         "the call has no number \"id\""},
        {"command not a text", message(R"("kind":"invoke","id":1,"command":5)"),
         "the message has no text \"command\""},
        {"too long",
         message(R"("kind":"invoke","id":1,"command":")" +
                 std::string(bridge_message_max_bytes, 'x') + "\""),
         "the message is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<BridgeMessage> read = read_bridge_message(c.text, key);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, c.error);
    }
    // Only the refusal is checked here, since no error text is fixed for input that is not JSON.
    EXPECT_FALSE(read_bridge_message("not json", key));
    // A shell without a key accepts nothing, not even a message with an empty key.
    EXPECT_FALSE(read_bridge_message(R"({"key":"","kind":"window","request":"close"})", ""));
}

TEST(BridgeProtocol, AnswersAndEventsTravelAsJsonTextsForTheKeyedReceiver) {
    // The value goes in as JSON, not as a string, and the whole message is then quoted once more
    // as a script string: {"a":1} becomes {\"a\":1}.
    EXPECT_EQ(
        answer_script("k", 3, Result<std::string>(R"({"a":1})")),
        R"(window.__tolvek_receive("k","{\"kind\":\"answer\",\"id\":3,\"ok\":true,\"value\":{\"a\":1}}");)");
    // An error text, quotes and line breaks included, stays data.
    EXPECT_EQ(
        answer_script("k", 4, fail("нет \"x\"\n</script>")),
        R"(window.__tolvek_receive("k","{\"kind\":\"answer\",\"id\":4,\"ok\":false,\"error\":\"нет \\\"x\\\"\\n</script>\"}");)");
    EXPECT_EQ(
        event_script("k", "progress", R"({"done":1})"),
        R"(window.__tolvek_receive("k","{\"kind\":\"event\",\"event\":\"progress\",\"payload\":{\"done\":1}}");)");
}

TEST(BridgeProtocol, TheInjectedScriptCarriesTheKeyAndNoPlaceholder) {
    std::span<const EmbeddedFile> files = embedded_bridge_script();
    ASSERT_EQ(files.size(), 1u);
    // Built with an explicit length, so the embedded bytes need no terminating zero.
    const std::string_view source(reinterpret_cast<const char*>(files[0].bytes.data()),
                                  files[0].bytes.size());
    const std::string script = bridge_user_script(source, key);
    EXPECT_EQ(script.find("@TOLVEK_BRIDGE_KEY@"), std::string::npos);
    EXPECT_NE(script.find("const KEY = \"" + key + "\";"), std::string::npos);
    // Both occurrences are replaced, not just the first.
    EXPECT_EQ(bridge_user_script("a @TOLVEK_BRIDGE_KEY@ b @TOLVEK_BRIDGE_KEY@", "k"), "a k b k");
}

} // namespace
} // namespace tolvek
