#pragma once

// Where a page call enters the program: the name picks a row of the command table, whose task
// then reads the arguments, runs the body on the executor and answers the call exactly once.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "commands/command_table.h"
#include "commands/executor.h"
#include "commands/window.h"
#include "core/error.h"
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
    // The window whose page made the call, for the commands whose row uses it; when it is null
    // they get a window that drops every request.
    std::shared_ptr<Window> window;
    std::unique_ptr<AnswerChannel> answer;
};

// What the dispatcher uses. The default is the page's commands on the process-wide executor.
struct DispatchContext {
    // nullptr: page_commands(). Tasks share ownership, so the table outlives every task.
    std::shared_ptr<const CommandTable> commands;
    // nullptr: process_executor(). Another executor must outlive the tasks started on it.
    Executor* executor = nullptr;
};

// The dispatcher. For a name of the table (matched exactly: same length, same bytes) it starts
// that command's task and returns true at once; for any other name it releases the call
// unanswered and returns false, and the shell answers with command_not_found_text().
bool invoke_handler(Call call, const DispatchContext& context = {});

// "Command {} not found" with the name as sent.
std::string command_not_found_text(std::string_view command);

// The start step of every command: takes the call over (the answer always; the arguments and the
// window only where `row` uses them, the rest is released on return), creates the command's task
// and lets go of it. `row` must belong to the table that `context` names.
void start_command(const CommandRow& row, Call call, const DispatchContext& context = {});

// What the command's task does, on the calling thread: reads the row's arguments from `args`,
// takes the busy lock where the row says so, runs the body and words its failure as the row says.
// The result is the call's answer: JSON text, or the text the page shows.
Result<std::string> run_command(const CommandRow& row,
                                std::variant<std::string, json::Document> args,
                                std::shared_ptr<Window> window);

} // namespace tolvek
