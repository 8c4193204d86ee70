#pragma once

// Where a page call enters the program: the name picks one of the ten commands, whose task then
// reads the arguments, runs the body on the executor and answers the call exactly once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "commands/commands.h"
#include "commands/executor.h"
#include "commands/window.h"
#include "core/error.h"
#include "core/progress.h"
#include "home/settings.h"
#include "json/json_reader.h"

namespace tolvek {

// The one-time answer of a call, given by the shell. The dispatcher calls exactly one of the
// two, once, from the command's worker thread.
class AnswerChannel {
public:
    virtual ~AnswerChannel() = default;
    // Resolves the call with one JSON value in compact text.
    virtual void resolve(std::string json) = 0;
    // Rejects the call with a plain text, which the channel sends as a JSON string.
    virtual void reject(std::string text) = 0;
};

// One call as the shell hands it over.
struct Call {
    std::string command;
    // The argument value, as JSON text or as a parsed document; a call without arguments
    // carries an empty object. Text is parsed in the command's task, and only by commands that
    // take arguments.
    std::variant<std::string, json::Document> args = std::string("{}");
    // The window whose page made the call. prepare, play and set_addon use it; when it is null
    // they get a window that drops every request.
    std::shared_ptr<Window> window;
    std::unique_ptr<AnswerChannel> answer;
};

// The command bodies the tasks run; the real ones unless a test puts its own in.
struct CommandBodies {
    std::function<Result<std::string>()> get_info = tolvek::get_info;
    std::function<Result<std::string>()> server_status = tolvek::server_status;
    std::function<Result<std::string>()> refresh_list = tolvek::refresh_list;
    std::function<Result<std::string>(const ProgressSink&)> prepare = tolvek::prepare;
    std::function<Result<std::string>(Window&)> play = tolvek::play;
    std::function<Result<std::string>(const std::string&, bool, const ProgressSink&)> set_addon =
        tolvek::set_addon;
    std::function<Result<std::string>(const Settings&)> save_settings = tolvek::save_settings;
    std::function<Result<std::string>(const std::string&)> open_page = tolvek::open_page;
    std::function<Result<std::string>()> open_prism = tolvek::open_prism;
    std::function<Result<std::string>(const std::string&)> open_folder = tolvek::open_folder;
};

// What the start steps use. The default is the real bodies on the process-wide executor.
struct DispatchContext {
    // nullptr: the real bodies. Tasks share ownership, so the bodies outlive every task.
    std::shared_ptr<const CommandBodies> bodies;
    // nullptr: process_executor(). Another executor must outlive the tasks started on it.
    Executor* executor = nullptr;
};

// The dispatcher. For one of the ten names (matched exactly: same length, same bytes) it starts
// that command's task and returns true at once; for any other name it releases the call
// unanswered and returns false, and the shell answers with command_not_found_text().
bool invoke_handler(Call call, const DispatchContext& context = {});

// "Command {} not found" with the name as sent.
std::string command_not_found_text(std::string_view command);

// The start steps: each takes the call over (the answer always; the arguments and the window
// only where the command uses them, the rest is released on return), creates the command's task
// and lets go of it.
void invoke_get_info(Call call, const DispatchContext& context = {});
void invoke_server_status(Call call, const DispatchContext& context = {});
void invoke_refresh_list(Call call, const DispatchContext& context = {});
void invoke_prepare(Call call, const DispatchContext& context = {});
void invoke_play(Call call, const DispatchContext& context = {});
void invoke_set_addon(Call call, const DispatchContext& context = {});
void invoke_save_settings(Call call, const DispatchContext& context = {});
void invoke_open_page(Call call, const DispatchContext& context = {});
void invoke_open_prism(Call call, const DispatchContext& context = {});
void invoke_open_folder(Call call, const DispatchContext& context = {});

} // namespace tolvek
