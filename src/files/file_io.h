#pragma once

// Small file operations of the downloads, each returning the system's failure as an error value.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace tolvek {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The error of the last failed C library call on a file (EIO when the library set none).
Error last_file_error();

// Opens `path` with an fopen mode, unbuffered: every write reaches the system at once, so a
// reader of the same file sees it and a failed write is reported where it happens.
Result<FileHandle> open_file(const std::filesystem::path& path, const char* mode);
Result<void> write_all(std::FILE* file, std::string_view bytes);
// Closes the file and reports a failure of the close.
Result<void> close_file(FileHandle& file);
Result<void> remove_file(const std::filesystem::path& path);
// Cuts or extends the file to `length` bytes.
Result<void> cut_file(const std::filesystem::path& path, std::uint64_t length);
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The name a move across file systems gives its copy beside the target: `target` + this.
inline constexpr std::string_view move_copy_suffix = ".tolvek-move";

// Renames `from` to `to`, replacing a file that `to` names. Where the two lie on different file
// systems (EXDEV), copies `from` (a symbolic link as a link) to `to` + move_copy_suffix in the
// target's folder, flushes it, renames it to `to` and only then removes `from`: stopped at any
// moment, the source or the target is whole, and a copy left under the suffix never holds the
// only bytes. A folder is not moved across file systems (the rename's EXDEV is returned).
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// The installation code's existence test: true when the path's metadata can be read; any failure
// of the query counts as absent.
bool path_exists(const std::filesystem::path& path);
// Whether anything stands at the path: its own metadata can be read, so a symbolic link counts
// whether or not it leads anywhere.
bool path_present(const std::filesystem::path& path);

} // namespace tolvek
