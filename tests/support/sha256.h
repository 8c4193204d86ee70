#pragma once

#include <string>
#include <string_view>

namespace tolvek::test {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits, made by OpenSSL directly rather
// than by the code under test.
std::string sha256_of(std::string_view bytes);

} // namespace tolvek::test
