#pragma once

#include <filesystem>

#include <gtest/gtest.h>

namespace tolvek::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    // A fresh folder inside `base`.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Test fixture giving each test its own temporary folder.
class TempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& dir() const { return m_dir.path(); }

private:
    TempDir m_dir;
};

// Writes `text` to `path`, creating parent folders.
void write_text(const std::filesystem::path& path, std::string_view text);
// The whole file as bytes; empty when missing.
std::string read_text(const std::filesystem::path& path);

// Sets an environment variable for the lifetime of the object and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value); // nullptr value: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// Unsets the proxy variables the HTTP client reads for http addresses, so that requests to the
// test servers go straight to 127.0.0.1 whatever the machine's environment says.
class WithoutProxy {
public:
    WithoutProxy() = default;

private:
    ScopedEnv m_lower{"http_proxy", nullptr};
    ScopedEnv m_upper{"HTTP_PROXY", nullptr};
    ScopedEnv m_all_upper{"ALL_PROXY", nullptr};
    ScopedEnv m_all_lower{"all_proxy", nullptr};
};

} // namespace tolvek::test
