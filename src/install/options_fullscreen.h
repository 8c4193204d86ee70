#pragma once

// The "fullscreen:" line of the game's options.txt, set from the window choice before a start.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvek {

enum class Fullscreen { off, on };

// "fullscreen:true" or "fullscreen:false".
std::string fullscreen_line(Fullscreen fullscreen);

// `text` with every line that begins with exactly "fullscreen:" taken out and the new line
// appended after the others; all lines end with "\n" (carriage returns before line feeds go).
// Pure; never fails.
std::string with_fullscreen_line(std::string_view text, Fullscreen fullscreen);

// Sets the line in `minecraft_dir`/options.txt: a missing file is created directly as
// "lang:ru_RU" and the line; an existing one is rewritten through its "txt.tmp" sibling and a
// rename. Fails, leaving options.txt as it was, when the file cannot be read (no access, not a
// regular file, larger than k_max_options_file_bytes), is not UTF-8, or cannot be written.
Result<void> write_fullscreen_line(const std::filesystem::path& minecraft_dir,
                                   Fullscreen fullscreen);

} // namespace tolvek
