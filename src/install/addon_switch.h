#pragma once

// Switching one add-on on or off: the file sync in steps that never leave a half-installed
// add-on behind, the choice saved in settings.json only once its files are in place (or gone),
// and the resource-pack line of options.txt kept in step.

#include <string>

#include "core/error.h"
#include "core/progress.h"
#include "install/addon_selection.h"

namespace tolvek {

// The whole switch; the caller holds the busy lock. Progress comes only from the syncs and their
// downloads. On success the answer text for the player ("удалено", or one of the three
// "установлено…" texts); on failure "Сначала установи сборку.", "Этого дополнения больше нет в
// списке.", the add-on's own failure text, "Новый набор установлен, а прежний пока не удалён. "
// with what stopped the clean-up, or what stopped the switch, with its kind for the failure
// mapping.
Result<std::string> switch_addon(const std::string& id, AddonChoice choice,
                                 const ProgressSink& sink);

} // namespace tolvek
