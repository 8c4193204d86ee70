#include "commands/dispatcher.h"

#include <cerrno>
#include <exception>
#include <new>
#include <utility>

#include "commands/progress_reporter.h"
#include "core/failure.h"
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

std::shared_ptr<Window> take_window(Call& call) {
    if (call.window)
        return std::move(call.window);
    return std::make_shared<DroppingWindow>();
}

const std::shared_ptr<const CommandBodies>& real_bodies() {
    // Never destroyed: detached tasks may still start while the process ends.
    static const auto* const bodies =
        new std::shared_ptr<const CommandBodies>(std::make_shared<const CommandBodies>());
    return *bodies;
}

// A body must not throw; should one do so anyway, the call is still answered and the worker
// survives.
template <class Run>
Result<std::string> run_guarded(Run& run, const CommandBodies& bodies) {
    try {
        return run(bodies);
    } catch (const std::bad_alloc&) {
        return tl::unexpected(Error{ErrorKind::text, user_error_message(system_error(ENOMEM)), 0});
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("the command failed");
    }
}

// Creates the task that runs `run` (const CommandBodies& -> Result<std::string>) and answers
// the call with its result. Only the answer is taken from the call here; `run` holds whatever
// else the command uses.
template <class Run>
void start_task(Call& call, const DispatchContext& context, Run run) {
    auto reply = std::make_shared<Reply>(std::move(call.answer));
    std::shared_ptr<const CommandBodies> bodies = context.bodies ? context.bodies : real_bodies();
    Executor& executor = context.executor ? *context.executor : process_executor();
    Result<void> started =
        executor.spawn([reply, bodies = std::move(bodies), run = std::move(run)]() mutable {
            reply->answer(run_guarded(run, *bodies));
        });
    if (!started)
        reply->answer(tl::unexpected(std::move(started).error()));
}

struct Command {
    std::string_view name;
    void (*start)(Call, const DispatchContext&);
};

constexpr Command commands[] = {
    {"get_info", invoke_get_info},       {"server_status", invoke_server_status},
    {"refresh_list", invoke_refresh_list}, {"prepare", invoke_prepare},
    {"play", invoke_play},               {"set_addon", invoke_set_addon},
    {"save_settings", invoke_save_settings}, {"open_page", invoke_open_page},
    {"open_prism", invoke_open_prism},   {"open_folder", invoke_open_folder},
};

} // namespace

bool invoke_handler(Call call, const DispatchContext& context) {
    for (const Command& command : commands) {
        // Length first, then the bytes: no trimming, no case folding.
        if (command.name == call.command) {
            command.start(std::move(call), context);
            return true;
        }
    }
    return false;
}

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void invoke_get_info(Call call, const DispatchContext& context) {
    start_task(call, context, [](const CommandBodies& bodies) { return bodies.get_info(); });
}

void invoke_server_status(Call call, const DispatchContext& context) {
    start_task(call, context, [](const CommandBodies& bodies) { return bodies.server_status(); });
}

void invoke_refresh_list(Call call, const DispatchContext& context) {
    start_task(call, context, [](const CommandBodies& bodies) { return bodies.refresh_list(); });
}

void invoke_prepare(Call call, const DispatchContext& context) {
    start_task(call, context, [window = take_window(call)](const CommandBodies& bodies) {
        ProgressSink progress = progress_reporter(window);
        return bodies.prepare(progress);
    });
}

void invoke_play(Call call, const DispatchContext& context) {
    start_task(call, context, [window = take_window(call)](const CommandBodies& bodies) {
        return bodies.play(*window);
    });
}

void invoke_set_addon(Call call, const DispatchContext& context) {
    start_task(call, context,
               [args = Arguments("set_addon", std::move(call.args)),
                window = take_window(call)](const CommandBodies& bodies) mutable
               -> Result<std::string> {
                   std::string id = TRY(args.read<std::string>("id", json::read_string));
                   bool on = TRY(args.read<bool>("on", json::read_bool));
                   ProgressSink progress = progress_reporter(window);
                   return bodies.set_addon(id, on, progress);
               });
}

void invoke_save_settings(Call call, const DispatchContext& context) {
    start_task(call, context,
               [args = Arguments("save_settings", std::move(call.args))](
                   const CommandBodies& bodies) mutable -> Result<std::string> {
                   Settings settings =
                       TRY(args.read<Settings>("settings", read_settings_value));
                   return bodies.save_settings(settings);
               });
}

void invoke_open_page(Call call, const DispatchContext& context) {
    start_task(call, context,
               [args = Arguments("open_page", std::move(call.args))](
                   const CommandBodies& bodies) mutable -> Result<std::string> {
                   std::string id = TRY(args.read<std::string>("id", json::read_string));
                   return bodies.open_page(id);
               });
}

void invoke_open_prism(Call call, const DispatchContext& context) {
    start_task(call, context, [](const CommandBodies& bodies) { return bodies.open_prism(); });
}

void invoke_open_folder(Call call, const DispatchContext& context) {
    start_task(call, context,
               [args = Arguments("open_folder", std::move(call.args))](
                   const CommandBodies& bodies) mutable -> Result<std::string> {
                   std::string kind = TRY(args.read<std::string>("kind", json::read_string));
                   return bodies.open_folder(kind);
               });
}

} // namespace tolvek
