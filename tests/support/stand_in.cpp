/*
 * Writes a shell script that logs the arguments of each call, and reads that log back. A record is
 * a line "argc N" followed by N lines, one per argument; the script and read_argument_records()
 * must agree on this form.
 */
#include "support/stand_in.h"

#include <sstream>

#include <sys/stat.h>

#include "support/sync.h"
#include "support/temp_dir.h"

namespace tolvek::test {

void write_recording_program(const std::filesystem::path& program,
                             const std::filesystem::path& log) {
    std::string quoted_log = "'";
    // Inside single quotes only the quote itself is special to sh: a'b becomes 'a'\''b'.
    for (char c : log.string())
        quoted_log += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted_log += "'";
    // A call with x and "y z" appends the lines argc 2, x and y z.
    write_text(program, "#!/bin/sh\n"
                        "record=\"argc $#\n\"\n"
                        "for arg in \"$@\"; do record=\"$record$arg\n\"; done\n"
                        // One write per record, so that a reader never sees half of one.
                        "printf '%s' \"$record\" >>" +
                            quoted_log + "\n");
    ::chmod(program.c_str(), 0755);
}

std::vector<ArgumentRecord> read_argument_records(const std::filesystem::path& log) {
    std::vector<ArgumentRecord> records;
    std::istringstream lines(read_text(log));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("argc "))
            break;
        const std::size_t count = std::stoul(line.substr(5));
        ArgumentRecord record;
        for (std::size_t i = 0; i < count && std::getline(lines, line); ++i)
            record.push_back(line);
        // A record with fewer lines than announced ends the reading, and only the whole records
        // before it are returned.
        if (record.size() < count)
            break;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<ArgumentRecord> wait_for_argument_records(const std::filesystem::path& log,
                                                      std::size_t count) {
    std::vector<ArgumentRecord> records;
    eventually([&] {
        // Each poll reads the whole log afresh, so records holds the latest state, not a sum.
        records = read_argument_records(log);
        return records.size() >= count;
    });
    return records;
}

} // namespace tolvek::test
