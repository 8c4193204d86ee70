#pragma once

// state.json: what the launcher installed and which game files it placed and answers for.

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "home/manifest.h"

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
// What get_info needs of the state: whether the installation is ready, and for each of the keys
// asked about whether the state records it.
struct StateSummary {
    bool ready = false;
    // recorded[i]: state.json holds a record of keys[i].
    std::vector<bool> recorded;
};
// load_state's answer for `keys`, by the same rules and fallbacks (state.json, else its backup,
// else the empty state), without keeping the records.
StateSummary load_state_summary(const std::filesystem::path& home,
                                std::span<const std::string> keys);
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
