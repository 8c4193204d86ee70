#include "commands/answer_texts.h"
#include "commands/commands.h"
#include "home/home.h"
#include "install/prism.h"
#include "platform/platform.h"

namespace tolvek {

Result<std::string> open_prism() {
    // Nothing is tested beforehand: a missing executable shows as a failed start.
    if (Result<void> started = platform::start_detached(prism_show_command(home_dir())); !started)
        return fail(answer_texts::prism_open_failed + started.error().text);
    return std::string("null");
}

} // namespace tolvek
