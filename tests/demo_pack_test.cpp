/*
 * Writes a demo pack into a temporary folder and checks that its manifest and files agree. URLs
 * listed in the manifest are mapped back to files inside the pack, so hashes and sizes are
 * compared without any server running. The archives are also unpacked with the installer's own
 * code, to show that they hold what an installation looks for.
 */
#include "demo_pack/demo_pack.h"

#include <gtest/gtest.h>

#include "files/file_checksum.h"
#include "home/list_path.h"
#include "install/archive.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;

class DemoPack : public test::TempDirTest {
protected:
    // The addresses only have to appear in URLs and be mapped back by served_path; these tests
    // download nothing from them. Writing a pack and looking up its files must use the same base
    // addresses.
    demo::PackOptions options() const {
        demo::PackOptions o;
        o.base_url = "http://127.0.0.1:1";
        o.mirror_url = "http://127.0.0.1:2";
        o.stand_ins = TOLVEK_STANDINS_DIR;
        return o;
    }
    // The served file behind `url`, which must hold `sha256` and `size`.
    void expect_served(const fs::path& pack, const std::string& url, const std::string& sha256,
                       std::uint64_t size) {
        const fs::path file = pack / demo::served_path(options(), url);
        SCOPED_TRACE(file.string());
        // The outer result tells whether the file could be read and the inner value whether the
        // hash agrees, so both are checked.
        auto matches = file_matches_sha256(file, sha256);
        ASSERT_TRUE(matches);
        EXPECT_TRUE(*matches);
        EXPECT_EQ(fs::file_size(file), size);
    }
    // Checks the whole file under each of its URLs, and each part under its first one. The part
    // sizes must add up to the size of the whole file.
    void expect_source_served(const fs::path& pack, const FileSource& source) {
        for (const std::string& url : source_url_list(source))
            expect_served(pack, url, source.sha256, source.size);
        std::uint64_t total = 0;
        for (const Part& part : source.parts) {
            expect_served(pack, part.urls.front(), part.sha256, part.size);
            total += part.size;
        }
        if (!source.parts.empty()) {
            EXPECT_EQ(total, source.size);
        }
    }
};

TEST_F(DemoPack, ServesEverythingItListsAndHoldsEveryKind) {
    const fs::path pack = dir() / "pack";
    auto manifest = demo::write_demo_pack(pack, options());
    ASSERT_TRUE(manifest) << manifest.error().text;
    // Reading the written manifest back must give the value that the writer returned, so nothing
    // is lost on the way through JSON.
    EXPECT_EQ(read_manifest(pack / "manifest.json"), *manifest);

    for (const Download* d : {&manifest->prism, &manifest->java, &manifest->base})
        expect_source_served(pack, d->source);
    std::size_t by_parts = 0, mirrored = 0;
    for (const FileEntry& file : manifest->files) {
        expect_source_served(pack, file.source);
        // An empty parts list means that the file is served only whole; two URLs mean that it has
        // a mirror as well.
        by_parts += file.source.parts.empty() ? 0 : 1;
        mirrored += file.source.urls.size() == 2 ? 1 : 0;
    }
    EXPECT_EQ(by_parts, 1u);
    EXPECT_GE(mirrored, 1u);
    std::set<std::string> kinds;
    std::map<std::string, int> one_of_groups;
    for (const Addon& addon : manifest->addons) {
        for (const FileEntry& file : addon.files) {
            expect_source_served(pack, file.source);
            // The first folder of the path names the kind: for mods/a.jar it is "mods". The slash
            // is looked up in the original path but the cut is made in the key, which works as
            // long as both have the same length up to there.
            kinds.insert(list_path_key(file.path).substr(0, file.path.find('/')));
        }
        if (addon.one_of)
            ++one_of_groups[addon.group];
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"config", "mods", "resourcepacks", "shaderpacks"}));
    // Both addons that exclude each other belong to one group, so the pack offers a real choice.
    EXPECT_EQ(one_of_groups, (std::map<std::string, int>{{"Текстуры", 2}}));
    EXPECT_EQ(manifest->news.size(), 3u);

    // The same options give the same bytes.
    auto again = demo::write_demo_pack(dir() / "again", options());
    ASSERT_TRUE(again);
    // Equal manifests also mean equal hashes for the listed files, so a different folder name must
    // not leak into the output.
    EXPECT_EQ(read_text(dir() / "again/manifest.json"), read_text(pack / "manifest.json"));
}

TEST_F(DemoPack, NamesTheGameServerItIsGiven) {
    demo::PackOptions given = options();
    given.server = "127.0.0.1:40123";
    auto manifest = demo::write_demo_pack(dir() / "pack", given);
    ASSERT_TRUE(manifest) << manifest.error().text;
    EXPECT_EQ(manifest->server, "127.0.0.1:40123");
    EXPECT_EQ(read_manifest(dir() / "pack/manifest.json"), *manifest);
}

TEST_F(DemoPack, ArchivesHoldTheStandInsAndAnInstance) {
    const fs::path pack = dir() / "pack";
    auto manifest = demo::write_demo_pack(pack, options());
    ASSERT_TRUE(manifest) << manifest.error().text;
    // Unpacks the file served under the first URL of a download into its own subfolder. A failure
    // is recorded but does not stop the test, and the folder is returned either way.
    auto unpack = [&](const Download& d, const char* into) {
        const fs::path folder = dir() / into;
        auto done = unzip_archive(pack / demo::served_path(options(), source_url_list(d.source)[0]),
                                  folder, ignore_progress());
        EXPECT_TRUE(done) << done.error().text;
        return folder;
    };
    const fs::path java = unpack(manifest->java, "java") / "jdk/bin/java";
    EXPECT_EQ(read_text(java), read_text(fs::path(TOLVEK_STANDINS_DIR) / "java"));
    EXPECT_EQ(fs::status(java).permissions() & fs::perms::all, fs::perms(0755));
    const fs::path prism = unpack(manifest->prism, "prism") / "PrismLauncher-9.4/prismlauncher";
    EXPECT_EQ(read_text(prism), read_text(fs::path(TOLVEK_STANDINS_DIR) / "prismlauncher"));
    EXPECT_EQ(fs::status(prism).permissions() & fs::perms::all, fs::perms(0755));
    // The instance folder is searched for, not assumed, so the checks below do not depend on how
    // deep it lies in the archive.
    const auto root = find_instance_root(unpack(manifest->base, "base"));
    ASSERT_TRUE(root);
    for (const char* part : {"mmc-pack.json", "instance.cfg", ".minecraft/options.txt",
                             ".minecraft/config", ".minecraft/mods", ".minecraft/resourcepacks"})
        EXPECT_TRUE(fs::exists(*root / part)) << part;
}

} // namespace
} // namespace tolvek
