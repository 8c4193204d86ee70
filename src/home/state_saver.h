#pragma once

// state.json saved after every change of a long job (the file sync records each file it places)
// without the cost of a save growing with the number of files already recorded.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "home/manifest.h"
#include "home/state.h"
#include "platform/platform.h"

namespace tolvek {

// Saves one home's state.json again and again, for a caller that holds the busy lock.
//
// Every save is whole before it returns, so a killed process leaves the last finished save:
// in state.json, or, while a save is half-made, in state.json.bak, which then holds the save
// before it (the readers' fallback). A record that adds a new key, the common case of a first
// install, appends the record in place: first the backup is brought to the text that state.json
// holds, then state.json gets the record; each is one small write, however many records the
// files already hold. A record appended so stands after the records of later keys when keys were
// recorded out of order (the check pass records files it finds in place, the install pass those
// it places); readers take the records in any order, and settle() puts state.json back into the
// order of state_json(). Any other change goes through the safe JSON write. The flush to the
// disk of the appends is grouped: at most one a second, plus one in finish().
class StateSaver {
public:
    explicit StateSaver(std::filesystem::path home);
    // finish(), its failure dropped.
    ~StateSaver();
    StateSaver(const StateSaver&) = delete;
    StateSaver& operator=(const StateSaver&) = delete;

    // save_state() of `state`.
    Result<void> save(const State& state);
    // record_managed_file() of `entry` in `state`: on a failed save the record stays in
    // `state` and the failure is returned.
    Result<void> record_managed_file(const FileEntry& entry, State& state);
    // Flushes appends not yet flushed to the disk.
    Result<void> finish();
    // Makes state.json hold state_json(`state`) exactly, as save_state() would (nothing written
    // when it does already): called when a job's saves are done, so that how its records were
    // appended leaves no trace in the file.
    Result<void> settle(const State& state);

private:
    Result<void> save_whole(const State& state);
    Result<void> append(const std::string& key, const Managed& managed);
    Result<void> flush_now();
    // `file`, opened on `path` when it is not open yet.
    static Result<platform::WritableFile*> opened(std::optional<platform::WritableFile>& file,
                                                  const std::filesystem::path& path);

    std::filesystem::path m_json;
    std::filesystem::path m_bak;
    // state.json's text without its closing, as this saver last wrote it; empty when unknown.
    std::string m_body;
    // How much of m_body state.json and state.json.bak hold, each followed by the closing;
    // npos when the file's text is not of that form.
    std::size_t m_json_end = std::string::npos;
    std::size_t m_bak_end = std::string::npos;
    bool m_unflushed = false;
    // state.json and its backup, kept open from one append to the next until a whole save
    // replaces them.
    std::optional<platform::WritableFile> m_json_file;
    std::optional<platform::WritableFile> m_bak_file;
    // Whether a record was appended before records of later keys since the last whole save.
    bool m_out_of_order = false;
    std::chrono::steady_clock::time_point m_last_flush;
};

} // namespace tolvek
