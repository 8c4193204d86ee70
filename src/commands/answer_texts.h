#pragma once

// The texts the commands answer with, each as the page shows it. The install layer has texts of
// its own for its failures, and user_error_message those for failures of the system and the
// network.

namespace tolvek::answer_texts {

// play without a stored list.
inline constexpr const char* play_not_installed = "Сначала нужно установить сборку.";
// play without Prism's executable.
inline constexpr const char* prism_missing = "Prism не установлен. Нажми «Проверить файлы».";
// play, before the system's text of a failed start.
inline constexpr const char* prism_start_failed = "Не удалось запустить Prism: ";
// open_prism, before the system's text of a failed start.
inline constexpr const char* prism_open_failed = "Не удалось открыть Prism: ";
// open_page without a stored list (set_addon words it so too).
inline constexpr const char* page_not_installed = "Сначала установи сборку.";
// open_page for an add-on without a secure page.
inline constexpr const char* no_page = "У этого набора нет страницы.";
// open_folder for a folder that is not there yet.
inline constexpr const char* no_folder = "Этой папки ещё нет, она появится в игре.";
// server_status without a stored list; the page shows its own text for it.
inline constexpr const char* no_manifest = "no manifest";

} // namespace tolvek::answer_texts
