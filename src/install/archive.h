#pragma once

// Component archives: unpacking a ZIP file into a folder, swapping a component folder for the
// contents of an archive, and finding what an unpacked component must hold.

#include <filesystem>
#include <optional>

#include "core/error.h"
#include "core/progress.h"

namespace tolvek {

// Extracts the ZIP file `archive` into `destination`, entry by entry in central-directory order.
// An entry whose name holds a NUL, a drive or share prefix, a root, or a ".." that climbs above
// the top ("/" and "\" both separate) is skipped without a trace. A name ending in "/" or "\" makes
// a folder; any other entry is written as a regular file (a symbolic-link entry too: its bytes
// become the file), streamed in 8 KiB chunks, its CRC-32 checked by reading it to its end, an
// existing file of that name replaced; it keeps the rwx bits recorded by a Unix archiver (never
// setuid, setgid or sticky), else 0644. No link standing in the destination is followed.
// Folders, the destination included, are made as entries need them: an archive from which nothing
// is extracted leaves the destination uncreated. After extracted entry i with i a multiple of 200,
// reports {"unpack", "Распаковываю…", i, entry count} to `sink`.
// Fails with the system error when the archive cannot be opened or a folder or file cannot be
// made or written, and with a text error when the archive is no ZIP file, is damaged, holds an
// encrypted entry, an entry compressed otherwise than stored or DEFLATE, or a CRC mismatch. On
// failure what was extracted stays. A large archive unpacked into an absent or empty destination
// is written by several threads with the same outcome, reports included; `sink` is only ever
// called on the calling thread.
Result<void> unzip_archive(const std::filesystem::path& archive,
                           const std::filesystem::path& destination, const ProgressSink& sink);

// Replaces the component folder `destination` (home/prism or home/java) by the archive's
// contents: unpacks into destination.new (removed first), takes the single top folder of it when
// it holds exactly one folder, moves the old folder to destination.old, the new root into place,
// then keeps the old folder as destination.kept-N (first free N from 1) when it holds `instances`
// or `accounts.json`, else removes it; removes destination.new last. A destination.old left by an
// earlier install is cleared the same way before the swap, so the player's data in it is kept.
// Unpacks without progress.
// Fails with unzip_archive's error (staging left as it got), the listing's error when staging
// holds nothing, busy_component_text() when the old folder cannot be moved aside (staging
// removed), or the rename's system error when the new root cannot be moved in (the old folder is
// put back first). Failures of removals and of the move to a kept folder are ignored.
Result<void> install_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination);

// The folder holding mmc-pack.json: `folder` itself when it holds one, else the first entry of
// its listing (the file system's order) that does; nothing when neither or the folder cannot be
// listed. Looks one level deep only; only reads.
std::optional<std::filesystem::path> find_instance_root(const std::filesystem::path& folder);

// The text errors of an unpacked component that lacks its key file.
// "В архиве Java нет java." (names the platform's launcher file).
Error error_java_archive_without_javaw();
// "В архиве GTNH нет mmc-pack.json."
Error error_gtnh_archive_without_mmc_pack();

// The text of a component folder that cannot be moved aside because a program holds its files:
// "Закрой игру и Prism, потом попробуй ещё раз: файлы сейчас заняты."
const char* busy_component_text();

} // namespace tolvek
