#include "commands/commands.h"

#include "install/addon_switch.h"
#include "json/json_writer.h"

namespace tolvek {

Result<std::string> set_addon(const std::string& id, bool on, const ProgressSink& progress) {
    const std::string answer = TRY(
        switch_addon(id, on ? AddonChoice::on : AddonChoice::off, progress));
    return json::quote(answer);
}

} // namespace tolvek
