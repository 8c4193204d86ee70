#pragma once

// The paths and sources of a published list. The list is not trusted: these checks run before a
// list is accepted and again wherever a path becomes a file name or a source is downloaded. All
// functions are pure and may run on any thread at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "home/manifest.h"

namespace tolvek {

// Every "\" turned into "/", then every leading "./" removed; letter case unchanged.
// "././mods/a.jar" -> "mods/a.jar", ".//mods/a.jar" -> "/mods/a.jar".
std::string normalise_list_path(std::string_view path);

// The key by which files of the list and of the install state are matched: the normalised path
// lower-cased by the Unicode default full mapping of the whole text (a word-final capital sigma
// becomes "ς"). Paths that differ only in letter case share one key.
std::string list_path_key(std::string_view path);

// The relative path of a listed file, joined with the native separator, when the path is a plain
// relative path of at least two components under one of the allowed first folders and every
// component is a legal Windows file name (the same list serves Windows players). Otherwise a
// `text` error "Недопустимый путь в списке файлов: " followed by the normalised path.
Result<std::filesystem::path> validate_list_path(std::string_view path);

// Success when the source can be downloaded and verified: checksums of the file and of every part
// are 64 hexadecimal digits, there is an address or there are parts, and the parts add up to the
// file's size, each non-empty and with an address of its own. A `text` error otherwise.
Result<void> validate_source(const FileSource& source);

// The addresses of a source in order: its `urls`, with `url` in front unless it is empty or
// already among them (then it keeps its place there).
std::vector<std::string> source_url_list(const FileSource& source);

} // namespace tolvek
