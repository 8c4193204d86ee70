/*
 * Holds the table that maps a command name to its row, and the input object through which a row's
 * body reads its call. The dispatcher finds the row, reads the arguments in the row's order and
 * builds a CommandInput from them; the body then fetches them by key. The keys and types a body
 * asks for must therefore match those its own row lists, which is checked only when the body runs.
 */
#include "commands/command_table.h"

#include <stdexcept>

#include "commands/commands.h"

namespace tolvek {

// The specs are kept by reference, so the row they belong to must outlive this input; the values,
// window and sink are owned.
CommandInput::CommandInput(const std::vector<ArgumentSpec>& specs, std::vector<Value> values,
                           std::shared_ptr<Window> window, ProgressSink progress)
    : m_specs(specs), m_values(std::move(values)), m_window(std::move(window)),
      m_progress(std::move(progress)) {}

// Specs and values are paired by position: for set_addon, "on" is the second spec, so it gives the
// second value. A listed key whose value was not supplied throws like an unknown one.
const CommandInput::Value& CommandInput::value(std::string_view key) const {
    for (std::size_t i = 0; i < m_specs.size() && i < m_values.size(); ++i) {
        if (m_specs[i].key == key)
            return m_values[i];
    }
    throw std::out_of_range("the command reads no argument " + std::string(key));
}

// Asking for another type than the row lists throws std::bad_variant_access, which the dispatcher
// turns into a failed answer.
const std::string& CommandInput::text(std::string_view key) const {
    return std::get<std::string>(value(key));
}

bool CommandInput::flag(std::string_view key) const {
    return std::get<bool>(value(key));
}

const Settings& CommandInput::settings(std::string_view key) const {
    return std::get<Settings>(value(key));
}

// The pointer leads into the table itself, so it is valid only while the table lives.
const CommandRow* CommandTable::find(std::string_view name) const {
    for (const CommandRow& row : m_rows) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

// The row stays in place and keeps its arguments, lock and wording. Running tasks read the body
// from this same row, so replace it before any call starts.
bool CommandTable::replace_body(std::string_view name, CommandBody body) {
    for (CommandRow& row : m_rows) {
        if (row.name == name) {
            row.body = std::move(body);
            return true;
        }
    }
    return false;
}

// The table is built once, on the first call, and is const, so replacing a body needs a separate
// table. Only prepare and set_addon take the busy lock, so neither can run while the other does.
const CommandTable& page_commands() {
    using enum ArgumentType;
    using Input = const CommandInput&;
    // Never destroyed: detached tasks may still start while the process ends.
    // clang-format off
    static const auto* const table = new CommandTable({
        {"get_info", {},
         WindowUse::none, Exclusion::none, FailureWording::own_text,
         [](Input) { return get_info(); }},
        {"server_status", {},
         WindowUse::none, Exclusion::none, FailureWording::own_text,
         [](Input) { return server_status(); }},
        {"refresh_list", {},
         WindowUse::none, Exclusion::none, FailureWording::own_text,
         [](Input) { return refresh_list(); }},
        {"prepare", {},
         WindowUse::progress, Exclusion::busy_lock, FailureWording::player_text,
         [](Input in) { return prepare(in.progress()); }},
        {"play", {},
         WindowUse::requests, Exclusion::none, FailureWording::player_text,
         [](Input in) { return play(in.window()); }},
        {"set_addon", {{"id", string}, {"on", boolean}},
         WindowUse::progress, Exclusion::busy_lock, FailureWording::player_text,
         [](Input in) { return set_addon(in.text("id"), in.flag("on"), in.progress()); }},
        {"save_settings", {{"settings", settings}},
         WindowUse::none, Exclusion::none, FailureWording::own_text,
         [](Input in) { return save_settings(in.settings("settings")); }},
        {"open_page", {{"id", string}},
         WindowUse::none, Exclusion::none, FailureWording::own_text,
         [](Input in) { return open_page(in.text("id")); }},
        {"open_prism", {},
         WindowUse::none, Exclusion::none, FailureWording::own_text,
         [](Input) { return open_prism(); }},
        {"open_folder", {{"kind", string}},
         WindowUse::none, Exclusion::none, FailureWording::own_text,
         [](Input in) { return open_folder(in.text("kind")); }},
    });
    // clang-format on
    return *table;
}

} // namespace tolvek
