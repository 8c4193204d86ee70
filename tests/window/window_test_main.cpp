// The main function of the tests that drive windows: they run with a window manager of their own
// (openbox, unless one runs already) on the display they were given.

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "app_process.h"
#include "support/process.h"
#include "x_display.h"

// Runs the tests with a window manager of their own on the display they were given.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tolvek::test::XDisplay x;
    if (!x.connected()) {
        std::fprintf(stderr, "window tests: no X display (run them through run_window_tests.sh)\n");
        return 1;
    }
    pid_t manager = -1;
    if (!x.window_manager_running()) {
        tolvek::test::SpawnSetup setup;
        setup.search_path = true;
        manager = tolvek::test::spawn_process({"openbox", "--sm-disable"}, setup);
        if (manager < 0 || !tolvek::test::eventually([&] { return x.window_manager_running(); })) {
            std::fprintf(stderr, "window tests: openbox did not start\n");
            return 1;
        }
    }
    int status = RUN_ALL_TESTS();
    if (manager > 0) {
        kill(manager, SIGTERM);
        tolvek::test::wait_for_exit(manager);
    }
    return status;
}
