#pragma once

#include <filesystem>

namespace tolvek::test {

// Makes a folder refuse changes for the object's lifetime: nothing can be made, removed or renamed
// in it, and it cannot itself be renamed. Marks it immutable where the file system and the
// process allow (which binds even root), else, for a process that is not root, takes away its
// write permission. active() tells whether either worked; the folder is restored at the end.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool active() const { return m_how != How::none; }

private:
    enum class How { none, immutable, permissions };
    std::filesystem::path m_folder;
    How m_how = How::none;
};

} // namespace tolvek::test
