/*
 * Passes the arguments after the program name to run_tolvek_invoke and returns its exit code.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "invoke/tolvek_invoke.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return tolvek::run_tolvek_invoke(args, std::cout, std::cerr);
}
