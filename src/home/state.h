#pragma once

// state.json: what the launcher installed and which game files it placed and answers for.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "home/manifest.h"
#include "json/json_reader.h"

namespace tolvek {

// One game file that the launcher placed.
struct Managed {
    std::string path;   // the normalised list path, letter case as listed
    std::string sha256; // lower-case hex of the copy placed
    bool operator==(const Managed&) const = default;
};

struct State {
    bool ready = false;
    std::string prism_version;
    std::string java_version;
    std::string base_version;
    // list-path key -> record, ascending by bytes
    std::map<std::string, Managed> files;
    bool operator==(const State&) const = default;
};

// home/state.json, else state.json.bak, else the empty State. Never fails.
State load_state(const std::filesystem::path& home);
// What get_info needs of the state: whether the installation is ready and which list-path keys
// it records; read by load_state's rules and fallbacks (state.json, else its backup, else the
// empty state) without making the records.
class StateKeys {
public:
    bool ready() const { return m_ready; }
    bool records(std::string_view key) const { return m_keys.contains(key); }

private:
    friend StateKeys load_state_keys(const std::filesystem::path& home);
    bool m_ready = false;
    // The keys lie in the parsed document, kept with them.
    json::Document m_document;
    std::unordered_set<std::string_view> m_keys;
};
StateKeys load_state_keys(const std::filesystem::path& home);

// The text of state.json for `state`.
std::string state_json(const State& state);
// Writes home/state.json by the safe JSON write.
Result<void> save_state(const State& state, const std::filesystem::path& home);
// The record of a file placed from `entry`: its normalised list path and lower-case checksum.
Managed managed_record_of(const FileEntry& entry);
// Records the just-placed file of `entry` in `state` (replacing its key) and saves the state.
// On a failed save the record stays in `state` and the error is returned.
Result<void> record_managed_file(const std::filesystem::path& home, const FileEntry& entry,
                                 State& state);
// Whether every file of an add-on is recorded in `files` and is a regular file in the game folder.
bool addon_files_present(const std::filesystem::path& home, const std::vector<FileEntry>& files,
                         const std::map<std::string, Managed>& managed);
// The same with `recorded(i)` telling whether files[i] is recorded.
bool addon_files_present(const std::filesystem::path& home, const std::vector<FileEntry>& files,
                         const std::function<bool(std::size_t index)>& recorded);

} // namespace tolvek
