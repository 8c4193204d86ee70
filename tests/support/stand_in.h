#pragma once

// Programs that stand in for the ones the launcher starts (xdg-open, Prism): each appends its
// argument vector to a log as one record, the line "argc N" followed by the N arguments, one per
// line, and exits.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvek::test {

using ArgumentRecord = std::vector<std::string>;

// Writes an executable shell script at `program` that appends its record to `log`.
void write_recording_program(const std::filesystem::path& program,
                             const std::filesystem::path& log);

// The records in `log` so far; none when it does not exist.
std::vector<ArgumentRecord> read_argument_records(const std::filesystem::path& log);

// Waits until `log` holds at least `count` records (at most guard_time) and returns them all.
std::vector<ArgumentRecord> wait_for_argument_records(const std::filesystem::path& log,
                                                      std::size_t count);

} // namespace tolvek::test
