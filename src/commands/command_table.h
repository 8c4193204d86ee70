#pragma once

// The page's commands as one table. Each row names a command, lists the arguments it reads, says
// what it takes of the call, whether it runs under the busy lock and how its failures are worded,
// and holds its body. The dispatcher walks the table; adding a command is adding a row.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/window.h"
#include "core/error.h"
#include "core/progress.h"
#include "home/settings.h"

namespace tolvek {

// The JSON type of an argument and how it is read: a string, a boolean, or an object read as
// settings.json is.
enum class ArgumentType { string, boolean, settings };

// One argument of a command: looked up by `key` in the call's argument object.
struct ArgumentSpec {
    std::string_view key;
    ArgumentType type;
};

// What a command takes of the calling window. Whatever it does not take is released as soon as
// its task has been created.
enum class WindowUse {
    // Nothing.
    none,
    // A progress sink that sends the window's "progress" event, made when the task starts and held
    // until the command ends.
    progress,
    // The window itself, for the requests that follow the command's work (minimise, close).
    requests,
};

// Whether the command holds the busy lock while its body runs. The lock is taken without waiting,
// once the arguments have been read; when another job holds it the command fails at once with
// the lock's own text.
enum class Exclusion { none, busy_lock };

// How a failure of the body becomes the text the page shows.
enum class FailureWording {
    // The failure's own text.
    own_text,
    // The player's text of user_error_message.
    player_text,
};

// What a body gets of its call: the arguments its row lists, read by key, and what its row takes
// of the window.
class CommandInput {
public:
    using Value = std::variant<std::string, bool, Settings>;

    CommandInput(const std::vector<ArgumentSpec>& specs, std::vector<Value> values,
                 std::shared_ptr<Window> window, ProgressSink progress);

    // The argument `key` of the row, of the row's type; a key the row does not list throws
    // std::out_of_range (a fault of the row, answered as the command's failure).
    const std::string& text(std::string_view key) const;
    bool flag(std::string_view key) const;
    const Settings& settings(std::string_view key) const;
    // The calling window for WindowUse::requests; a window that drops every request otherwise.
    Window& window() const { return *m_window; }
    // The window's progress sink for WindowUse::progress; one that discards every record otherwise.
    const ProgressSink& progress() const { return m_progress; }

private:
    const Value& value(std::string_view key) const;

    const std::vector<ArgumentSpec>& m_specs;
    std::vector<Value> m_values;
    std::shared_ptr<Window> m_window;
    ProgressSink m_progress;
};

// A command's body: its answer as compact JSON text, or its failure.
using CommandBody = std::function<Result<std::string>(const CommandInput& input)>;

struct CommandRow {
    // Matched exactly: same length, same bytes.
    std::string_view name;
    // Read in this order before anything else runs; the first that is missing or of another type
    // fails the call, and then the body does not run.
    std::vector<ArgumentSpec> arguments;
    WindowUse window = WindowUse::none;
    Exclusion exclusion = Exclusion::none;
    FailureWording failures = FailureWording::own_text;
    CommandBody body;
};

class CommandTable {
public:
    explicit CommandTable(std::vector<CommandRow> rows) : m_rows(std::move(rows)) {}

    // The row of the command named exactly `name`; nullptr for any other name.
    const CommandRow* find(std::string_view name) const;
    // Puts `body` in place of the body of the command named `name` (tests run their own bodies
    // this way); an unknown name changes nothing and answers false.
    bool replace_body(std::string_view name, CommandBody body);

private:
    std::vector<CommandRow> m_rows;
};

// The ten page commands with their real bodies.
const CommandTable& page_commands();

} // namespace tolvek
