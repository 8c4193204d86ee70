#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "install/archive.h"
#include "install/archive_entry_name.h"
#include "install/zip_reader.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunk_size = 8192;
constexpr std::uint64_t report_every = 200;
constexpr std::uint32_t default_file_mode = 0644;
constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_type_symlink = 0120000;

// The folders opened along the last entry's path. Entries of one folder usually follow each other,
// so the next entry reopens only what differs; every folder below the destination is opened
// without following links.
class FolderChain {
public:
    explicit FolderChain(fs::path destination) : m_destination(std::move(destination)) {}

    // The open folder `components` below the destination (the destination itself when empty),
    // each missing folder made on the way.
    Result<const platform::OpenFolder*> open(std::span<const std::string> components) {
        if (!m_root)
            m_root = TRY(platform::make_and_open_folder(m_destination));
        std::size_t common = 0;
        while (common < m_names.size() && common < components.size() &&
               m_names[common] == components[common])
            ++common;
        m_names.resize(common);
        m_folders.resize(common);
        for (std::size_t k = common; k < components.size(); ++k) {
            const platform::OpenFolder& parent = k == 0 ? *m_root : m_folders[k - 1];
            auto folder = TRY(platform::make_and_open_subfolder(parent, components[k]));
            m_names.push_back(components[k]);
            m_folders.push_back(std::move(folder));
        }
        return m_folders.empty() ? &*m_root : &m_folders.back();
    }

private:
    fs::path m_destination;
    std::optional<platform::OpenFolder> m_root;
    std::vector<std::string> m_names;
    std::vector<platform::OpenFolder> m_folders;
};

// The permission bits an extracted file gets: those a Unix archiver recorded for a regular file,
// else the usual ones. A link's bits describe no file, so its text is written as a plain file.
std::uint32_t file_mode(const ZipEntryInfo& info) {
    if (!info.unix_mode || (*info.unix_mode & unix_type_mask) == unix_type_symlink ||
        (*info.unix_mode & 0777) == 0)
        return default_file_mode;
    return *info.unix_mode & 0777;
}

Result<void> extract_file(FolderChain& folders, std::span<const std::string> components,
                          const ZipEntryInfo& info, ZipEntryReader& entry) {
    // A name such as "a/.." lands on the destination itself, where no file can be made.
    if (components.empty())
        return tl::unexpected(system_error(EISDIR));
    const platform::OpenFolder* parent = TRY(folders.open(components.first(components.size() - 1)));
    auto file = TRY(platform::create_file_in(*parent, components.back()));
    char buffer[chunk_size];
    for (;;) {
        const std::size_t n = TRY(entry.read(buffer, sizeof buffer));
        if (n == 0)
            break;
        TRY_VOID(platform::write_to_file(file, std::string_view(buffer, n)));
    }
    return platform::finish_file(file, file_mode(info));
}

} // namespace

Result<void> unzip_archive(const fs::path& archive, const fs::path& destination,
                           const ProgressSink& sink) {
    auto reader = TRY(ZipReader::open(archive));
    const std::uint64_t count = reader.entry_count();
    FolderChain folders(destination);
    for (std::uint64_t i = 0; i < count; ++i) {
        const ZipEntryInfo info = TRY(reader.entry_info(i));
        auto entry = TRY(reader.open_entry(i));
        const auto components = safe_entry_components(info.name);
        if (!components || info.name_has_nul)
            continue;
        if (is_folder_entry_name(info.name))
            TRY(folders.open(*components));
        else
            TRY_VOID(extract_file(folders, *components, info, entry));
        if (i % report_every == 0)
            report_progress(sink, "unpack", "Распаковываю…", i, count);
    }
    return {};
}

} // namespace tolvek
