#pragma once

// Lists of the tests' making.

#include <string>

#include "home/manifest.h"

namespace tolvek::test {

// A list holding only what every list must: the server's address and the versions "1", "2" and
// "3" of Prism, Java and the pack.
inline Manifest minimal_manifest(std::string server = "s") {
    Manifest manifest;
    manifest.server = std::move(server);
    manifest.prism.version = "1";
    manifest.java.version = "2";
    manifest.base.version = "3";
    return manifest;
}

} // namespace tolvek::test
