#include "home/state.h"

#include "core/ascii.h"
#include "files/json_file.h"
#include "home/home.h"
#include "home/list_path.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tolvek {

namespace {

Result<Managed> read_managed(json::Value value) {
    Managed managed;
    const json::Field fields[] = {
        {"path", [&](json::Value v) -> Result<void> {
             managed.path = TRY(json::read_string(v));
             return {};
         }},
        {"sha256", [&](json::Value v) -> Result<void> {
             managed.sha256 = TRY(json::read_string(v));
             return {};
         }},
    };
    json::FieldsSeen present = TRY(json::read_record(value, "struct Managed", fields));
    if (!json::seen(present, 0))
        return tl::unexpected(json::missing_field("path"));
    if (!json::seen(present, 1))
        return tl::unexpected(json::missing_field("sha256"));
    return managed;
}

// Member names are the keys as stored, not normalised again. A name that stands twice is no
// error: the later member replaces the earlier one.
Result<std::map<std::string, Managed>> read_managed_files(json::Value value) {
    std::vector<json::Member> members = TRY(json::object_members(value, "a map"));
    std::map<std::string, Managed> files;
    for (const json::Member& member : members) {
        Managed managed = TRY(read_managed(member.value));
        files.insert_or_assign(std::string(member.key), std::move(managed));
    }
    return files;
}

Result<State> read_state(const std::filesystem::path& path) {
    std::string text = TRY(read_file_text(path));
    json::Document doc = TRY(json::Document::parse(text));
    State state;
    auto text_field = [](std::string& field) {
        return [&field](json::Value v) -> Result<void> {
            field = TRY(json::read_string(v));
            return {};
        };
    };
    const json::Field fields[] = {
        {"ready", [&](json::Value v) -> Result<void> {
             state.ready = TRY(json::read_bool(v));
             return {};
         }},
        {"prism_version", text_field(state.prism_version)},
        {"java_version", text_field(state.java_version)},
        {"base_version", text_field(state.base_version)},
        {"files", [&](json::Value v) -> Result<void> {
             state.files = TRY(read_managed_files(v));
             return {};
         }},
    };
    TRY(json::read_record(doc.root(), "struct State", fields));
    return state;
}

} // namespace

State load_state(const std::filesystem::path& home) {
    auto state = safe_json_read<State>(state_path(home), read_state);
    return state ? std::move(*state) : State{};
}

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

Managed managed_record_of(const FileEntry& entry) {
    return Managed{normalise_list_path(entry.path), ascii_lower(entry.source.sha256)};
}

Result<void> record_managed_file(const std::filesystem::path& home, const FileEntry& entry,
                                 State& state) {
    state.files.insert_or_assign(list_path_key(entry.path), managed_record_of(entry));
    return save_state(state, home);
}

bool addon_files_present(const std::filesystem::path& home, const std::vector<FileEntry>& files,
                         const std::map<std::string, Managed>& managed) {
    const std::filesystem::path game = minecraft_dir(home);
    for (const FileEntry& entry : files) {
        if (!managed.contains(list_path_key(entry.path)))
            return false;
        // The path as listed, letter case kept; "\" separates folders here as it does on Windows.
        // Appended as text, so that a listed path that begins with a separator stays inside.
        std::string listed = entry.path;
        for (char& c : listed) {
            if (c == '\\')
                c = '/';
        }
        std::filesystem::path file = game;
        file += '/';
        file += std::filesystem::path(std::u8string(listed.begin(), listed.end()));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            return false;
    }
    return true;
}

} // namespace tolvek
