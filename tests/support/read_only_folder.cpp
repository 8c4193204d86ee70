/*
 * Blocks changes to a folder while an object lives, by the Linux immutable flag or else by
 * removing the owner's write permission. The constructor records in m_how which way worked, and
 * the destructor undoes just that one.
 */
#include "support/read_only_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvek::test {

namespace {

bool set_immutable(const std::filesystem::path& folder, bool on) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = false;
    // The present flags are read first so that only the immutable bit changes and the folder's
    // other attributes stay.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
    if (set_immutable(m_folder, true)) {
        m_how = How::immutable;
    } else if (::geteuid() != 0) {
        std::error_code ec;
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove, ec);
        if (!ec)
            m_how = How::permissions;
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (m_how == How::immutable) {
        set_immutable(m_folder, false);
    } else if (m_how == How::permissions) {
        std::error_code ec;
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
    }
}

} // namespace tolvek::test
