#include "commands/dispatcher.h"

#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "commands/progress_reporter.h"
#include "core/failure.h"
#include "install/busy_lock.h"
#include "platform/os_error.h"

namespace tolvek {

namespace {

// Answers a call once. A reply dropped unanswered (a task that never ran) still rejects, so that
// no page promise is left waiting.
class Reply {
public:
    explicit Reply(std::unique_ptr<AnswerChannel> channel) : m_channel(std::move(channel)) {}
    ~Reply() {
        if (m_channel)
            m_channel->reject("the command ended without an answer");
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // The first answer goes out and releases the channel; any later one is dropped.
    void answer(Result<std::string> result) {
        std::unique_ptr<AnswerChannel> channel = std::move(m_channel);
        if (!channel)
            return;
        if (result)
            channel->resolve(std::move(*result));
        else
            channel->reject(std::move(result.error().text));
    }

private:
    std::unique_ptr<AnswerChannel> m_channel;
};

// The arguments of one call, looked up by key in the order the command reads them.
class Arguments {
public:
    Arguments(std::string_view command, std::variant<std::string, json::Document> value)
        : m_command(command), m_value(std::move(value)) {}

    // The value of `key` read by `read_value` (Value -> Result<T>). A failure carries the whole
    // "invalid args …" text.
    template <class T, class Read>
    Result<T> read(std::string_view key, Read&& read_value) {
        Result<json::Value> value = lookup(key);
        if (!value)
            return tl::unexpected(invalid_args(key, value.error().text));
        Result<T> read = read_value(*value);
        if (!read)
            return tl::unexpected(invalid_args(key, read.error().text));
        return read;
    }

private:
    Result<json::Value> lookup(std::string_view key) {
        if (auto* text = std::get_if<std::string>(&m_value)) {
            // The shell passes JSON; should a text fail to parse, the parser's words are the
            // reason for the first key read.
            Result<json::Document> parsed = json::Document::parse(*text);
            if (!parsed)
                return tl::unexpected(std::move(parsed).error());
            m_value = std::move(*parsed);
        }
        json::Value root = std::get<json::Document>(m_value).root();
        simdjson::dom::object object;
        json::Value value;
        // A value that is not an object has no keys.
        if (root.get_object().get(object) != simdjson::SUCCESS ||
            object.at_key(key).get(value) != simdjson::SUCCESS)
            return fail("command " + std::string(m_command) + " missing required key " +
                        std::string(key));
        return value;
    }

    Error invalid_args(std::string_view key, std::string_view reason) const {
        return Error{ErrorKind::text,
                     "invalid args `" + std::string(key) + "` for command `" +
                         std::string(m_command) + "`: " + std::string(reason),
                     0};
    }

    std::string_view m_command;
    std::variant<std::string, json::Document> m_value;
};

// Stands in for a missing calling window: every request is dropped.
class DroppingWindow final : public Window {
public:
    Result<void> emit_progress(const Progress&) override { return {}; }
    void minimize() override {}
    void close() override {}
};

const std::shared_ptr<const CommandTable>& real_commands() {
    // The table is never destroyed; the pointer owns nothing.
    static const std::shared_ptr<const CommandTable> commands(std::shared_ptr<const CommandTable>(),
                                                              &page_commands());
    return commands;
}

// A body must not throw; should one do so anyway, the call is still answered and the worker
// survives.
Result<std::string> run_guarded(const CommandBody& body, const CommandInput& input) {
    try {
        return body(input);
    } catch (const std::bad_alloc&) {
        return tl::unexpected(system_error(ENOMEM));
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("the command failed");
    }
}

// The value of one argument, read by its type.
Result<CommandInput::Value> read_argument(Arguments& args, const ArgumentSpec& spec) {
    switch (spec.type) {
    case ArgumentType::string:
        return TRY(args.read<std::string>(spec.key, json::read_string));
    case ArgumentType::boolean:
        return TRY(args.read<bool>(spec.key, json::read_bool));
    case ArgumentType::settings:
        return TRY(args.read<Settings>(spec.key, read_settings_value));
    }
    return fail("the command reads an argument of no known type");
}

} // namespace

bool invoke_handler(Call call, const DispatchContext& context) {
    const CommandTable& commands = context.commands ? *context.commands : page_commands();
    const CommandRow* row = commands.find(call.command);
    if (row == nullptr)
        return false;
    start_command(*row, std::move(call), context);
    return true;
}

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void start_command(const CommandRow& row, Call call, const DispatchContext& context) {
    auto reply = std::make_shared<Reply>(std::move(call.answer));
    std::shared_ptr<const CommandTable> commands = context.commands ? context.commands
                                                                    : real_commands();
    std::variant<std::string, json::Document> args = std::string("{}");
    if (!row.arguments.empty())
        args = std::move(call.args);
    std::shared_ptr<Window> window;
    if (row.window != WindowUse::none)
        window = std::move(call.window);
    Executor& executor = context.executor ? *context.executor : process_executor();
    // The task holds the table that holds `row`.
    Result<void> started = executor.spawn([reply, commands = std::move(commands), &row,
                                           args = std::move(args),
                                           window = std::move(window)]() mutable {
        reply->answer(run_command(row, std::move(args), std::move(window)));
    });
    if (!started)
        reply->answer(tl::unexpected(std::move(started).error()));
}

Result<std::string> run_command(const CommandRow& row,
                                std::variant<std::string, json::Document> args,
                                std::shared_ptr<Window> window) {
    Arguments reader(row.name, std::move(args));
    std::vector<CommandInput::Value> values;
    values.reserve(row.arguments.size());
    for (const ArgumentSpec& spec : row.arguments)
        values.push_back(TRY(read_argument(reader, spec)));

    if (!window)
        window = std::make_shared<DroppingWindow>();
    ProgressSink progress = row.window == WindowUse::progress ? progress_reporter(window)
                                                              : ignore_progress();
    if (row.window != WindowUse::requests)
        window = std::make_shared<DroppingWindow>();
    const CommandInput input(row.arguments, std::move(values), std::move(window),
                             std::move(progress));

    std::optional<BusyGuard> busy;
    if (row.exclusion == Exclusion::busy_lock)
        busy.emplace(TRY(try_begin_download()));
    Result<std::string> answer = run_guarded(row.body, input);
    if (answer)
        return answer;
    // The one place where a command's failure becomes the text the page shows.
    return fail(row.failures == FailureWording::player_text ? user_error_message(answer.error())
                                                            : failure_text(answer.error()));
}

} // namespace tolvek
