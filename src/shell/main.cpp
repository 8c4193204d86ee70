/*
 * Collects the embedded page files, icons and bridge script and starts the launcher with them.
 */
#include "shell/launcher.h"

int main(int argc, char** argv) {
    tolvek::LauncherParts parts;
    parts.embedded = {tolvek::embedded_page_files(), tolvek::embedded_icons()};
    parts.bridge_script = tolvek::embedded_bridge_script();
    return tolvek::run_launcher(argc, argv, parts);
}
