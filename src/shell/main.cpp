#include "shell/launcher.h"

// The arguments are not read: a start with arguments is a start like any other.
int main() {
    tolvek::LauncherParts parts;
    parts.embedded = {tolvek::embedded_page_files(), tolvek::embedded_icons()};
    parts.bridge_script = tolvek::embedded_bridge_script();
    return tolvek::run_launcher(parts);
}
