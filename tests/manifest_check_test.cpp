/*
 * Checks the order and the wording of what check_manifest_list refuses. Each case starts from a
 * list that passes, changes it and expects one exact message, or acceptance where the message is
 * empty. Rows with two faults fix which one is reported: a core file before an add-on's file, a
 * download before an add-on's page.
 */
#include "net/manifest_check.h"

#include <gtest/gtest.h>

namespace tolvek {
namespace {

const std::string good_sha(64, 'a');

FileEntry entry(std::string path) {
    FileEntry e;
    e.path = std::move(path);
    e.source.url = "https://cdn.example.org/f";
    e.source.sha256 = good_sha;
    e.source.size = 1;
    return e;
}

Manifest good_manifest() {
    Manifest m;
    m.server = "play.example.org";
    // Pointers, so the loop fills the members of m and not copies. The three downloads share one
    // address, which the check accepts.
    for (Download* d : {&m.prism, &m.java, &m.base}) {
        d->version = "1";
        d->source.url = "https://cdn.example.org/a.zip";
        d->source.sha256 = good_sha;
    }
    m.files = {entry("mods/a.jar"), entry("config/b.cfg")};
    Addon addon;
    addon.id = "bsl";
    addon.name = "BSL";
    addon.page = "https://example.org/bsl";
    // The empty second image is part of a list that passes: no address is not a bad address.
    addon.images = {"https://example.org/1.png", ""};
    addon.files = {entry("shaderpacks/bsl.zip")};
    m.addons = {addon};
    return m;
}

// The other test rests on this one: if the unchanged list failed, its rows would report a fault
// they did not make.
TEST(CheckManifestList, AcceptsAGoodList) {
    EXPECT_TRUE(check_manifest_list(good_manifest()));
}

TEST(CheckManifestList, FirstProblemInOrderIsTheFailure) {
    struct Case {
        std::string name;
        std::function<void(Manifest&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"bad core path", [](Manifest& m) { m.files[1].path = "saves/x.dat"; },
         "Недопустимый путь в списке файлов: saves/x.dat"},
        {"path before source of the same entry",
         [](Manifest& m) {
             // The path fault wins over the bad checksum set on the same entry. Its message shows
             // ../x with the separator turned round, while the duplicate message below quotes
             // mods\A.JAR as written.
             m.files[0].path = "..\\x";
             m.files[0].source.sha256 = "x";
         },
         "Недопустимый путь в списке файлов: ../x"},
        {"bad core source", [](Manifest& m) { m.files[0].source.sha256 = "g"; },
         "в списке файлов неверная контрольная сумма"},
        {"add-on repeats a core file in other case and separators",
         [](Manifest& m) { m.addons[0].files.push_back(entry("mods\\A.JAR")); },
         "в списке файлов два раза указан mods\\A.JAR"},
        {"core entries before add-on entries",
         [](Manifest& m) {
             // The add-on's fault is in a path and the core file's in its source, yet the core
             // file is reported: the order of entries counts before the kind of fault.
             m.addons[0].files[0].path = "bad";
             m.files[1].source.url.clear();
         },
         "в списке файлов нет адреса для скачивания"},
        {"downloads after entries",
         [](Manifest& m) {
             m.java.source.sha256.clear();
             m.addons[0].page = "http://x";
         },
         "в списке файлов неверная контрольная сумма"},
        {"downloads take no part in duplicates",
         [](Manifest& m) {
             m.prism.source.url = "https://x";
             m.base.source.url = "https://x";
         },
         ""},
        {"http page", [](Manifest& m) { m.addons[0].page = "http://example.org"; },
         "BSL: нужен адрес https, а указан http://example.org"},
        {"images before page",
         [](Manifest& m) {
             m.addons[0].page = "ftp://a";
             m.addons[0].images[0] = "https://a b";
         },
         "BSL: нужен адрес https, а указан https://a b"},
        {"short https", [](Manifest& m) { m.addons[0].icon = "https:/"; },
         "BSL: нужен адрес https, а указан https:/"},
        {"upper-case scheme", [](Manifest& m) { m.addons[0].icon = "HTTPS://example.org"; },
         "BSL: нужен адрес https, а указан HTTPS://example.org"},
        {"quote in icon", [](Manifest& m) { m.addons[0].icon = "https://a\"b"; },
         "BSL: нужен адрес https, а указан https://a\"b"},
        {"backslash in image", [](Manifest& m) { m.addons[0].images[1] = "https://a\\b"; },
         "BSL: нужен адрес https, а указан https://a\\b"},
        {"empty page and icon allowed",
         [](Manifest& m) {
             m.addons[0].page.clear();
             m.addons[0].icon.clear();
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each row, so changes do not add up.
        Manifest m = good_manifest();
        c.change(m);
        auto checked = check_manifest_list(m);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().text;
        } else {
            // ASSERT leaves the whole test, so a row wrongly accepted stops before error() is
            // read, and the rows after it do not run.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text, c.error);
            EXPECT_EQ(checked.error().kind, ErrorKind::text);
        }
    }
}

} // namespace
} // namespace tolvek
