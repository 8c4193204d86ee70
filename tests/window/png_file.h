#pragma once

// Pictures of the screen written as PNG files, for a reviewer to look at.

#include <filesystem>

#include "x_display.h"

namespace tolvek::test {

// Writes `picture` as an 8-bit RGB PNG file at `path` (replacing one); false when it cannot.
bool write_png(const std::filesystem::path& path, const Picture& picture);

} // namespace tolvek::test
