/*
 * Loads and saves the record of installed files and versions, and checks whether an add-on's files
 * are in place. Both loaders go through read_state_document and so accept the same documents:
 * load_state copies each record into a map, while load_state_keys collects only the keys and the
 * ready flag. Records are stored under list_path_key, and lookups must use that same key form.
 * Changes are made to a State in memory, which is then written out whole.
 */
#include "home/state.h"

#include <functional>

#include "core/ascii.h"
#include "files/json_file.h"
#include "home/home.h"
#include "home/list_path.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tolvek {

namespace {

// One record's two texts, where they lie in the document.
struct ManagedView {
    // Both views are valid only while the parsed document lives; read_state copies them into
    // strings for that reason.
    std::string_view path;
    std::string_view sha256;
};

// Both keys are required, in any order, and other keys are ignored. The texts are not copied, so a
// caller that needs only the keys pays nothing for them.
Result<ManagedView> read_managed(json::Value value) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return tl::unexpected(json::invalid_type(value, "struct Managed"));
    ManagedView managed;
    bool has_path = false;
    bool has_sha256 = false;
    for (auto member : object) {
        const bool path = member.key == "path";
        if (!path && member.key != "sha256")
            continue;
        // The references pick the flag and the text of whichever key this is, so both keys share
        // the same steps. A second "path" finds has_path already set and is refused.
        bool& seen = path ? has_path : has_sha256;
        if (seen)
            return tl::unexpected(json::duplicate_field(member.key));
        seen = true;
        std::string_view& text = path ? managed.path : managed.sha256;
        if (member.value.get_string().get(text) != simdjson::SUCCESS)
            return tl::unexpected(json::invalid_type(member.value, "a string"));
    }
    if (!has_path)
        return tl::unexpected(json::missing_field("path"));
    if (!has_sha256)
        return tl::unexpected(json::missing_field("sha256"));
    return managed;
}

// Reads a parsed state.json by the record's rules, handing each record of "files" to `take` in
// document order (member names are the keys as stored, not normalised again; a name that stands
// twice is no error, the later record counting). The texts given lie in the document.
Result<void> read_state_document(
    const json::Document& doc, State& state,
    const std::function<void(std::string_view key, const ManagedView&)>& take) {
    // Makes a reader for one text of the state. It holds a reference to that field, so `state`
    // must outlive the table.
    auto text_field = [](std::string& field) {
        return [&field](json::Value v) -> Result<void> {
            field = TRY(json::read_string(v));
            return {};
        };
    };
    const json::Field fields[] = {
        {"ready",
         [&](json::Value v) -> Result<void> {
             state.ready = TRY(json::read_bool(v));
             return {};
         }},
        {"prism_version", text_field(state.prism_version)},
        {"java_version", text_field(state.java_version)},
        {"base_version", text_field(state.base_version)},
        {"files",
         [&](json::Value v) -> Result<void> {
             simdjson::dom::object files;
             if (v.get_object().get(files) != simdjson::SUCCESS)
                 return tl::unexpected(json::invalid_type(v, "a map"));
             // `take` gets a record only once that record has been read in full. A later one may
             // still fail, though, so what `take` has collected counts only if the whole read
             // succeeds.
             for (auto member : files)
                 take(member.key, TRY(read_managed(member.value)));
             return {};
         }},
    };
    // No key is required: what is missing leaves the state's field as it was, so an empty object
    // is a valid state.
    TRY(json::read_record(doc.root(), "struct State", fields));
    return {};
}

Result<void> read_state_text(
    const std::string& text, State& state,
    const std::function<void(std::string_view key, const ManagedView&)>& take) {
    const json::Document doc = TRY(json::Document::parse(text));
    return read_state_document(doc, state, take);
}

Result<State> read_state(const std::filesystem::path& path) {
    std::string text = TRY(read_file_text(path));
    State state;
    auto read = read_state_text(text, state, [&](std::string_view key, const ManagedView& managed) {
        // Replaces an earlier record with the same key, which is how the later of two equal names
        // comes to count.
        state.files.insert_or_assign(
            std::string(key), Managed{std::string(managed.path), std::string(managed.sha256)});
    });
    json::give_back_text(std::move(text));
    // The error is checked only after the buffer has been handed back, so a refused file returns
    // its buffer as well.
    TRY_VOID(read);
    return state;
}

} // namespace

// An unreadable state is the same to the caller as none: a default State with no files recorded.
State load_state(const std::filesystem::path& home) {
    auto state = safe_json_read<State>(state_path(home), read_state);
    return state ? std::move(*state) : State{};
}

StateKeys load_state_keys(const std::filesystem::path& home) {
    auto read = [](const std::filesystem::path& path) -> Result<StateKeys> {
        std::string text = TRY(read_file_text(path));
        auto doc = json::Document::parse(text);
        // The parsed document keeps its strings in a buffer of its own, so the text can go before
        // the document is read. Doing this ahead of the error check covers a failed parse too.
        json::give_back_text(std::move(text));
        if (!doc)
            return tl::unexpected(std::move(doc).error());
        StateKeys keys;
        // Only `ready` is used from this scratch state. The versions are read and checked all the
        // same, so a malformed one refuses the file here just as in load_state.
        State state;
        TRY_VOID(read_state_document(*doc, state, [&](std::string_view key, const ManagedView&) {
            keys.m_keys.insert(key);
        }));
        keys.m_ready = state.ready;
        // The keys handed over above lie in the document, so it moves into the result to live as
        // long as they do. This must come after the read, which still uses `doc`.
        keys.m_document = std::move(*doc);
        return keys;
    };
    if (auto keys = safe_json_read<StateKeys>(state_path(home), read))
        return std::move(*keys);
    return StateKeys{};
}

// Writes the keys that read_state_document looks for. `files` is an object keyed by the map's
// keys, not an array, and comes out in the map's order.
std::string state_json(const State& state) {
    json::Writer out(json::Writer::Style::pretty);
    out.begin_object()
        .member("ready", state.ready)
        .member("prism_version", state.prism_version)
        .member("java_version", state.java_version)
        .member("base_version", state.base_version)
        .key("files")
        .begin_object();
    for (const auto& [key, managed] : state.files) {
        out.key(key)
            .begin_object()
            .member("path", managed.path)
            .member("sha256", managed.sha256)
            .end_object();
    }
    out.end_object().end_object();
    return out.text();
}

Result<void> save_state(const State& state, const std::filesystem::path& home) {
    return safe_json_write(state_path(home), state_json(state));
}

// Brings both texts to one form, so that later comparisons do not depend on how the list spelled
// them: a sha256 of "AB12" is stored as "ab12".
Managed managed_record_of(const FileEntry& entry) {
    return Managed{normalise_list_path(entry.path), ascii_lower(entry.source.sha256)};
}

// Recording the same path again replaces its record. The whole state is saved on each call, and if
// the save fails the new record still stands in `state`, so memory and disk then differ.
Result<void> record_managed_file(const std::filesystem::path& home, const FileEntry& entry,
                                 State& state) {
    state.files.insert_or_assign(list_path_key(entry.path), managed_record_of(entry));
    return save_state(state, home);
}

bool addon_files_present(const std::filesystem::path& home, const std::vector<FileEntry>& files,
                         const std::map<std::string, Managed>& managed) {
    // Looks up the same key form that record_managed_file stores. The index passed to the callback
    // is within `files`.
    return addon_files_present(
        home, files, [&](std::size_t i) { return managed.contains(list_path_key(files[i].path)); });
}

// True only if each file is both recorded and on disk; an empty list gives true. The contents are
// not compared with the sha256, so a changed file still counts as present.
bool addon_files_present(const std::filesystem::path& home, const std::vector<FileEntry>& files,
                         const std::function<bool(std::size_t index)>& recorded) {
    const std::filesystem::path game = minecraft_dir(home);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The record is asked first, which spares the disk access for a file that was never
        // recorded.
        if (!recorded(i))
            return false;
        // The path as listed, letter case kept; "\" separates folders here as it does on Windows.
        // Appended as text, so that a listed path that begins with a separator stays inside.
        std::string listed = files[i].path;
        for (char& c : listed) {
            if (c == '\\')
                c = '/';
        }
        std::filesystem::path file = game;
        file += '/';
        // Going through u8string makes the path read as UTF-8 on each platform; a plain string
        // would be taken in the system code page on Windows.
        file += std::filesystem::path(std::u8string(listed.begin(), listed.end()));
        // With an error code the check does not throw for a file it cannot examine; such a file
        // counts as absent.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            return false;
    }
    return true;
}

} // namespace tolvek
