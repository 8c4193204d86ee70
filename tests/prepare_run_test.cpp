/*
 * Runs the "prepare" command end to end against a local demo host and checks its answer, exit
 * code, stage records and the files it leaves on disk. The fixture gives each test a temporary
 * folder with a `pack` side, which the host serves, and a `home` side, which the command fills in.
 * A typical test installs once, then changes the home, the published list or a server reply, and
 * prepares again; later runs therefore depend on what earlier ones left in `home`. The command is
 * started as a separate process, except in the last two tests, which call it in the test process
 * because they share its lock.
 */
#include "install/prepare_run.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "files/file_checksum.h"
#include "home/home.h"
#include "home/settings.h"
#include "home/state.h"
#include "install/busy_lock.h"
#include "json/json_writer.h"
#include "support/background_process.h"
#include "support/demo_pack_hosts.h"
#include "support/invoke.h"
#include "support/sync.h"
#include "support/temp_dir.h"
#include "support/zip_bytes.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Tests compare this whole string with the command's answer, so fields left at their defaults are
// checked too: an unexpected notice or a stray removed file breaks the equality.
std::string answer_json(const PrepareResult& result) {
    json::Writer out;
    write_prepare_result(out, result);
    return out.take();
}

// A default PrepareResult is the answer of a run that found no work. The tests that prepare twice
// use it to show that the first run left nothing undone.
const std::string k_nothing_to_do = answer_json(PrepareResult{});

// Scripts an HTTP error for a single path while the host goes on serving the rest, so a test can
// fail one chosen download.
test::Reply status_reply(int status) {
    test::Reply reply;
    reply.status = status;
    return reply;
}

// The whole body, with a request for the rest of it answered from where it asks.
test::Reply ranged_reply(const std::string& body) {
    test::Reply reply;
    reply.body = body;
    // Tests that break a download off swap this reply in before the next run, which can then ask
    // for just the missing tail.
    reply.honour_range = true;
    return reply;
}

// Holds the paths and the ways to start a run. Nothing here creates `home()`;
// HeldLockChangesNothing relies on that when it asserts that the folder is still absent.
class PrepareEndToEnd : public test::TempDirTest {
protected:
    fs::path home() const { return dir() / "home"; }
    fs::path pack() const { return dir() / "pack"; }
    // Inside the home this is data/instances/gtnh/.minecraft, the path
    // AFullDiskStopsTheRunAndLosesNothing spells out when it looks into a copied home.
    fs::path game() const { return minecraft_dir(home()); }

    // With the default nullptr the run installs Prism itself. A non-null `prism_exe` is handed to
    // the run as the player's own choice, and then no Prism is fetched.
    test::InvokeRun prepare(const test::DemoPackHost& host, const char* prism_exe = nullptr) {
        return test::run_invoke({home(), host.manifest_url(), prism_exe}, {"prepare"});
    }
    // Takes the list's address instead of a host, so a run can be pointed at an address that
    // refuses connections.
    test::InvokeRun prepare_from(const std::string& urls) {
        return test::run_invoke({home(), urls}, {"prepare"});
    }
    // Installs the pack and checks that the run succeeded.
    void install(const test::DemoPackHost& host) {
        // ASSERT_EQ returns from the function it stands in, so this helper has to stay void. A
        // failure marks the test as failed and ends the helper, not the test body that called it.
        auto run = prepare(host);
        ASSERT_EQ(run.exit_code, 0) << run.answer;
    }
    // The `updated_files` count expected after a fresh unpack: a list of 10 files gives 9.
    // config/tolvek/server.cfg also comes with the pack but with other content, so it is replaced
    // and still counts.
    std::uint64_t core_files_to_place(const Manifest& manifest) const {
        // The pack itself already holds config/tolvek/motd.cfg as listed.
        return manifest.files.size() - 1;
    }
};

TEST_F(PrepareEndToEnd, FirstInstallThenNothingToDo) {
    test::DemoNginx host(pack());
    const Manifest& listed = host.manifest();

    auto first = prepare(host);
    ASSERT_EQ(first.exit_code, 0) << first.answer;
    PrepareResult expected;
    // The order is part of the comparison: Prism, Java, then the pack, as the stages below run.
    expected.installed = {"Prism 9.4", "Java 21.0.5", "GTNH 2.7.2"};
    expected.updated_files = core_files_to_place(listed);
    EXPECT_EQ(first.answer, answer_json(expected));
    // Each archive is downloaded and installed before the next one is fetched.
    // ArchivesLackingWhatTheyMustHoldThenTheNextRunCompletes leans on this order when it expects
    // Prism to be in place after a broken Java archive.
    const std::vector<std::string> start = {"manifest", "download", "prism", "download",
                                            "java",     "download", "base",  "unpack"};
    // The checks below read stages 0 to 8, and a final "done" has to follow, so at least 8 + 2 =
    // 10 stages are needed. Asserting this first keeps the iterator range and `stages[8]` within
    // bounds.
    ASSERT_GE(first.stages.size(), start.size() + 2);
    EXPECT_EQ(std::vector<std::string>(first.stages.begin(), first.stages.begin() + 8), start);
    EXPECT_EQ(first.stages[8], "files");
    EXPECT_EQ(first.records.back(), R"({"stage":"done","text":"Всё готово","done":1,"total":1})");

    // Prism portable and runnable, Java runnable, the instance in place with every listed file.
    EXPECT_EQ(::access((home() / "prism/prismlauncher").c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_regular_file(home() / "prism/portable.txt"));
    EXPECT_EQ(fs::file_size(home() / "prism/portable.txt"), 0u);
    auto java = test::run_process({(home() / "java/bin/java").string()});
    EXPECT_EQ(java.out, "stand-in Java runtime\n");
    EXPECT_EQ(::access((home() / "java/bin/keytool").c_str(), X_OK), 0);
    EXPECT_TRUE(fs::exists(instance_dir(home()) / "mmc-pack.json"));
    EXPECT_NE(read_text(instance_dir(home()) / "instance.cfg").find("JavaPath="),
              std::string::npos);
    EXPECT_NE(read_text(home() / "data/prismlauncher.cfg").find("[General]"), std::string::npos);
    EXPECT_TRUE(fs::exists(game() / "config/gtnh"));
    // `files_out_of_line` gives back the listed paths whose files do not match the list, so an
    // empty vector means that everything listed is in place.
    EXPECT_EQ(test::files_out_of_line(home(), listed.files), std::vector<std::string>{});
    // The pack's own copy of a listed file is the player's original now.
    EXPECT_TRUE(fs::is_regular_file(home() / "originals/config/tolvek/server.cfg"));
    // A run that finished all its work leaves neither downloads nor the folders used while
    // swapping programs. When an add-on fails, `tmp` stays instead; see
    // AFailedAddOnIsNamedBesideTheVersionNotice.
    EXPECT_FALSE(fs::exists(home() / "tmp"));
    for (const char* left : {"prism.new", "prism.old", "java.new", "java.old"})
        EXPECT_FALSE(fs::exists(home() / left)) << left;
    const State state = load_state(home());
    EXPECT_TRUE(state.ready);
    EXPECT_EQ(state.prism_version, "9.4");
    EXPECT_EQ(state.java_version, "21.0.5");
    EXPECT_EQ(state.base_version, "2.7.2");
    // The state records all listed files, including the one that already matched and was not
    // placed, so this count is one higher than `updated_files`.
    EXPECT_EQ(state.files.size(), listed.files.size());

    // A run with nothing to do writes nothing: every file it would write holds its bytes
    // already, so none is replaced or touched.
    const std::vector<fs::path> written = {home() / "manifest.json",
                                           home() / "manifest.json.bak",
                                           home() / "state.json",
                                           home() / "state.json.bak",
                                           home() / "data/prismlauncher.cfg",
                                           instance_dir(home()) / "instance.cfg"};
    // The inode changes when a file is replaced by renaming a new one over it, and the
    // modification time changes when it is rewritten in place, so the pair catches both. "absent"
    // makes a file that appears or vanishes between the two runs count as a change as well.
    auto stamps = [&] {
        std::vector<std::string> out;
        for (const fs::path& path : written) {
            struct stat info {};
            out.push_back(::stat(path.c_str(), &info) != 0
                              ? "absent"
                              : std::to_string(info.st_ino) + " " +
                                    std::to_string(info.st_mtim.tv_sec) + "." +
                                    std::to_string(info.st_mtim.tv_nsec));
        }
        return out;
    };
    const std::vector<std::string> before = stamps();
    auto second = prepare(host);
    ASSERT_EQ(second.exit_code, 0) << second.answer;
    EXPECT_EQ(second.answer, k_nothing_to_do);
    // With no work found, the run goes straight from the list to the end and never announces the
    // "files" stage. KilledPrepare's second round has to allow for this.
    EXPECT_EQ(second.stages, (std::vector<std::string>{"manifest", "done"}));
    EXPECT_EQ(stamps(), before);
}

TEST_F(PrepareEndToEnd, PlayerEditsAreKeptOrBackedUp) {
    test::DemoNginx host(pack());
    install(host);
    // Two listed files are edited and get different treatment. The config keeps the player's text,
    // while the mod is put back to the listed bytes and the edited one is saved under backups with
    // a number appended.
    write_text(game() / "config/tolvek/server.cfg", "the player's settings\n");
    write_text(game() / "mods/server-mod-0.jar", "the player's patched mod");
    const std::string world = "a world of many hours";
    write_text(game() / "saves/World/level.dat", world);

    auto run = prepare(host);
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    PrepareResult expected;
    // The restored mod is the one update. The kept config is not counted, although it still
    // differs from the list, as the `files_out_of_line` check below shows.
    expected.updated_files = 1;
    EXPECT_EQ(run.answer, answer_json(expected));
    EXPECT_EQ(read_text(game() / "config/tolvek/server.cfg"), "the player's settings\n");
    EXPECT_EQ(test::files_out_of_line(home(), host.manifest().files),
              std::vector<std::string>{"config/tolvek/server.cfg"});
    EXPECT_EQ(read_text(home() / "backups/mods/server-mod-0.jar.1"), "the player's patched mod");
    EXPECT_EQ(read_text(game() / "saves/World/level.dat"), world);
}

TEST_F(PrepareEndToEnd, PlayersOwnFileGoesToOriginalsAndBackWhenTheListDropsIt) {
    test::DemoNginx host(pack());
    install(host);
    write_text(game() / "config/extra.cfg", "the player's own file");

    Manifest more = host.manifest();
    // A list with a lower revision than the cached one is turned down, so each list published here
    // raises it by one.
    more.revision += 1;
    // `add_file` puts the bytes on the host and gives back the source for the entry. It has to
    // happen before `publish`, or the list would name a file that cannot be fetched yet.
    more.files.push_back({"config/extra.cfg", host.add_file("files/config/extra.cfg", "listed")});
    host.publish(more);
    auto taken = prepare(host);
    ASSERT_EQ(taken.exit_code, 0) << taken.answer;
    PrepareResult placed;
    placed.updated_files = 1;
    EXPECT_EQ(taken.answer, answer_json(placed));
    EXPECT_EQ(read_text(game() / "config/extra.cfg"), "listed");
    EXPECT_EQ(read_text(home() / "originals/config/extra.cfg"), "the player's own file");

    Manifest fewer = more;
    fewer.revision += 1;
    // Drops two entries of different kinds. The first pop removes extra.cfg, which has a player's
    // original to give back; the second removes a file from the first list, which simply
    // disappears. Starting from N files, the lists hold N + 1 and then N - 1, hence two removals.
    fewer.files.pop_back();
    // Copied before the second `pop_back`, which destroys the element that `back()` refers to.
    const FileEntry dropped = fewer.files.back();
    fewer.files.pop_back();
    host.publish(fewer);
    auto given_back = prepare(host);
    ASSERT_EQ(given_back.exit_code, 0) << given_back.answer;
    PrepareResult removed;
    removed.removed_files = 2;
    EXPECT_EQ(given_back.answer, answer_json(removed));
    EXPECT_EQ(read_text(game() / "config/extra.cfg"), "the player's own file");
    // The original is moved back rather than copied, and the state forgets the path, so the file
    // is the player's own again.
    EXPECT_FALSE(fs::exists(home() / "originals/config/extra.cfg"));
    EXPECT_FALSE(fs::exists(game() / dropped.path)) << dropped.path;
    EXPECT_FALSE(load_state(home()).files.contains("config/extra.cfg"));
}

TEST_F(PrepareEndToEnd, ANewerPackIsOnlyAnnounced) {
    test::DemoNginx host(pack());
    install(host);
    const std::string pack_file = read_text(instance_dir(home()) / "mmc-pack.json");

    Manifest newer = host.manifest();
    newer.revision += 1;
    // Only the version in the list changes. The run compares it with the installed 2.7.2 and
    // mentions both in the notice, but leaves the instance and the recorded version as they are.
    newer.base.version = "2.8.0";
    host.publish(newer);
    auto run = prepare(host);
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    PrepareResult expected;
    expected.notice =
        "Вышла GTNH 2.8.0, у тебя 2.7.2. Сборка обновляется отдельно, спроси владельца сервера.";
    EXPECT_EQ(run.answer, answer_json(expected));
    EXPECT_EQ(read_text(instance_dir(home()) / "mmc-pack.json"), pack_file);
    EXPECT_EQ(load_state(home()).base_version, "2.7.2");
    // A replaced instance would be set aside under this name, so its absence shows that none was
    // replaced.
    EXPECT_FALSE(fs::exists(prism_data_dir(home()) / "gtnh-old-1"));
}

TEST_F(PrepareEndToEnd, WithoutAnyListTheRunFails) {
    auto run = prepare_from(test::refused_url("/manifest.json"));
    EXPECT_EQ(run.exit_code, 1);
    // A failed run answers with a bare JSON string holding the message, where a successful one
    // answers with an object.
    EXPECT_EQ(run.answer,
              json::quote("Не удалось получить список файлов: нет связи, проверь интернет"));
    // The run stops at the first stage. There is no cached list to fall back on, and nothing is
    // written that a later run could mistake for one.
    EXPECT_EQ(run.stages, std::vector<std::string>{"manifest"});
    EXPECT_FALSE(fs::exists(home() / "state.json"));
    EXPECT_FALSE(fs::exists(home() / "manifest.json"));
}

TEST_F(PrepareEndToEnd, AReadyGameIsPlayedOfflineWithNothingTouched) {
    test::DemoFaultServer host(pack());
    install(host);
    // The install has just removed `tmp`, so the file is put there afterwards. It shows that an
    // offline run does not clean up downloads either.
    write_text(home() / "tmp/dl-kept", "a download kept for later");
    const std::string state = read_text(home() / "state.json");
    const std::string manifest = read_text(home() / "manifest.json");

    Manifest older = host.manifest();
    // The host still answers normally, but its list is one revision behind the cached one. The run
    // treats that like a missing connection and differs only in the reason it gives.
    older.revision -= 1;
    host.publish(older);
    struct Case {
        std::string name;
        std::string urls;
        std::string why;
    };
    const Case cases[] = {
        {"no connection", test::refused_url("/manifest.json"), "нет связи, проверь интернет"},
        {"an older list", host.manifest_url(), "на сервере обновлений старый список"},
    };
    // Both cases use the same home, so the second starts from what the first left. That works
    // because an offline run must leave the state, the list and the downloads unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = prepare_from(c.urls);
        ASSERT_EQ(run.exit_code, 0) << run.answer;
        PrepareResult expected;
        expected.offline = true;
        expected.notice = "Список обновлений недоступен (" + c.why + "), играем с тем, что есть.";
        EXPECT_EQ(run.answer, answer_json(expected));
        EXPECT_EQ(run.stages, std::vector<std::string>{"manifest"});
        EXPECT_EQ(read_text(home() / "state.json"), state);
        EXPECT_EQ(read_text(home() / "manifest.json"), manifest);
        EXPECT_EQ(read_text(home() / "tmp/dl-kept"), "a download kept for later");
    }
}

TEST_F(PrepareEndToEnd, AnUnfinishedFirstInstallGoesOnWithTheCachedList) {
    {
        // The inner scope destroys the host at its end, so the second run has no server to turn
        // to.
        test::DemoFaultServer host(pack());
        const std::string prism_path = host.path_of(host.manifest().prism.source.url);
        // Prism is the first archive fetched, so this 404 stops the install after the list was
        // cached but before any program is in place.
        host.server().on(prism_path, status_reply(404));
        auto failed = prepare(host);
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_EQ(failed.answer, json::quote("Prism Launcher: сервер ответил ошибкой 404"));
        EXPECT_TRUE(fs::exists(home() / "manifest.json"));
    }
    // The server is gone now: neither the list nor the archive can be had.

    auto offline = prepare_from(test::refused_url("/manifest.json"));
    // The cached list is used, so the error is about Prism and not about the list. It is still a
    // failure and not an offline start, because the state never became ready.
    EXPECT_EQ(offline.exit_code, 1);
    EXPECT_EQ(offline.answer, json::quote("Prism Launcher: нет связи, проверь интернет"));
    EXPECT_FALSE(load_state(home()).ready);
}

TEST_F(PrepareEndToEnd, APrismOfThePlayersChoosingIsNeverDownloaded) {
    test::DemoFaultServer host(pack());
    auto run = prepare(host, "");
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    EXPECT_NE(run.answer.find(R"("installed":["Java 21.0.5","GTNH 2.7.2"])"), std::string::npos)
        << run.answer;
    // Counting requests for the archive's path shows that it was not even asked for, which the
    // answer alone could not prove.
    EXPECT_EQ(host.server().request_count(host.path_of(host.manifest().prism.source.url)), 0u);
    EXPECT_EQ(load_state(home()).prism_version, "");
    EXPECT_FALSE(fs::exists(home() / "prism"));
}

TEST_F(PrepareEndToEnd, APrismDeletedByThePlayerIsInstalledAgain) {
    test::DemoFaultServer host(pack());
    install(host);
    // The folder and the recorded version 9.4 stay; just the launcher is gone. The run must look
    // at the disk and not trust the state alone. Java and the pack are untouched, so Prism is the
    // one thing installed again.
    fs::remove(home() / "prism/prismlauncher");
    auto run = prepare(host);
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    PrepareResult expected;
    expected.installed = {"Prism 9.4"};
    EXPECT_EQ(run.answer, answer_json(expected));
    EXPECT_EQ(::access((home() / "prism/prismlauncher").c_str(), X_OK), 0);
}

// An archive of the test's making, served and listed in place of one of the pack's.
Download serve_archive(test::DemoPackHost& host, const std::string& name,
                       const std::vector<test::ZipBytesEntry>& entries,
                       const std::string& version) {
    // The source is made from these very bytes, so the download passes its check and a failure
    // comes from what the archive holds. The "made/" prefix keeps it apart from the pack's own
    // files.
    return Download{version, host.add_file("made/" + name, test::zip_bytes(entries))};
}

// A deflated entry with the Unix mode `mode` (a folder when the name ends in "/").
test::ZipBytesEntry zip_entry(std::string name, std::string data, std::uint32_t mode = 0644) {
    // The upper bits are the Unix file type: 0040000 for a folder, 0100000 for a regular file.
    // "jdk/" with 0755 becomes 0040755, and a file with 0600 becomes 0100600. The name has to be
    // examined here, before it is moved into the entry.
    const std::uint32_t type = name.ends_with('/') ? 0040000 : 0100000;
    test::ZipBytesEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = 8;
    entry.unix_mode = type | mode;
    return entry;
}

TEST_F(PrepareEndToEnd, ArchivesLackingWhatTheyMustHoldThenTheNextRunCompletes) {
    test::DemoFaultServer host(pack());
    const Manifest good = host.manifest();
    const std::string text = "x";
    // Damaged: the listed checksum matches, the central directory is cut off.
    const fs::path base_zip = host.folder() /
                              demo::served_path(host.options(), good.base.source.urls.empty()
                                                                    ? good.base.source.url
                                                                    : good.base.source.urls[0]);
    const std::string whole = read_text(base_zip);
    struct Case {
        std::string name;
        std::function<void(Manifest&)> spoil;
        std::string answer;
        // What the next run still has to install. Programs finished before the failure are not
        // repeated: a bad Java archive leaves Java and the pack to do, a bad pack archive just the
        // pack.
        std::vector<std::string> installed_after_fix;
    };
    const Case cases[] = {
        {"java without its launcher",
         [&](Manifest& m) {
             m.java = serve_archive(
                 host, "java.zip",
                 {zip_entry("jdk/", "", 0755), zip_entry("jdk/lib/modules", text)}, "21.0.5");
         },
         "В архиве Java нет java.",
         {"Java 21.0.5", "GTNH 2.7.2"}},
        {"gtnh with mmc-pack.json two folders deep",
         [&](Manifest& m) {
             // mmc-pack.json is in the archive, yet the run reports it as missing, because it lies
             // deeper than the run accepts.
             m.base = serve_archive(host, "gtnh.zip",
                                    {zip_entry("outer/inner/mmc-pack.json", text),
                                     zip_entry("outer/inner/.minecraft/options.txt", text)},
                                    "2.7.2");
         },
         "В архиве GTNH нет mmc-pack.json.",
         {"GTNH 2.7.2"}},
        {"damaged gtnh archive",
         [&](Manifest& m) {
             // A zip keeps its central directory at the end, so the first half of the bytes has
             // lost it. The source is computed from the cut bytes, which moves the failure from
             // the download check to the unpacking.
             m.base = Download{"2.7.2",
                               host.add_file("made/cut.zip", whole.substr(0, whole.size() / 2))};
         },
         "",
         {"GTNH 2.7.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with a complete install, so each one starts again from an empty
        // home.
        fs::remove_all(home());
        Manifest spoiled = good;
        c.spoil(spoiled);
        host.publish(spoiled);
        auto failed = prepare(host);
        EXPECT_EQ(failed.exit_code, 1) << failed.answer;
        // A case without an expected message checks the exit code and what is left on disk, but
        // not the wording.
        if (!c.answer.empty()) {
            EXPECT_EQ(failed.answer, json::quote(c.answer));
        }
        EXPECT_EQ(load_state(home()).prism_version, "9.4") << "Prism stays installed";
        // A pack archive that fails must not leave a half-made instance where a finished one
        // belongs.
        EXPECT_FALSE(fs::exists(instance_dir(home())));

        // The good list has the same revision as the spoiled one and is still accepted: only a
        // lower revision is refused.
        host.publish(good);
        auto fixed = prepare(host);
        ASSERT_EQ(fixed.exit_code, 0) << fixed.answer;
        PrepareResult expected;
        expected.installed = c.installed_after_fix;
        expected.updated_files = core_files_to_place(good);
        EXPECT_EQ(fixed.answer, answer_json(expected));
        EXPECT_EQ(test::files_out_of_line(home(), good.files), std::vector<std::string>{});
    }
}

TEST_F(PrepareEndToEnd, ProgramsUnpackedWithoutRunBitsAreMadeExecutable) {
    test::DemoFaultServer host(pack());
    Manifest m = host.manifest();
    const std::string script = "#!/bin/sh\necho ran\n";
    // As an archiver that records no run bits would leave them.
    m.prism = serve_archive(host, "prism.zip", {zip_entry("prismlauncher", script)}, "9.4");
    // The archive's top folder is dropped on unpacking: jdk/bin/java ends up as java/bin/java in
    // the home.
    m.java = serve_archive(host, "java.zip",
                           {zip_entry("jdk/bin/java", script),
                            zip_entry("jdk/bin/jfr", script, 0600),
                            zip_entry("jdk/lib/modules", script)},
                           "21.0.5");
    host.publish(m);
    install(host);
    struct Case {
        const char* path;
        fs::perms mode;
    };
    // Run permission is added for those who may read: 0644 becomes 0755, and 0600 becomes 0700
    // without opening the file to others. lib/modules is not a program in bin and keeps 0644,
    // although its content is the same script.
    const Case cases[] = {
        {"prism/prismlauncher", fs::perms(0755)},
        {"java/bin/java", fs::perms(0755)},
        {"java/bin/jfr", fs::perms(0700)},
        {"java/lib/modules", fs::perms(0644)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The mask keeps the nine read, write and run bits, so special bits would not affect the
        // comparison.
        EXPECT_EQ(fs::status(home() / c.path).permissions() & fs::perms::all, c.mode);
    }
    EXPECT_EQ(test::run_process({(home() / "java/bin/java").string()}).out, "ran\n");
}

TEST_F(PrepareEndToEnd, AnInstanceWithoutItsPackFileIsSetAside) {
    test::DemoFaultServer host(pack());
    install(host);
    write_text(game() / "saves/World/level.dat", "world");
    // Takes the first free name in advance, so the run has to choose gtnh-old-2 and must not
    // overwrite or merge into an older instance that was set aside.
    fs::create_directories(prism_data_dir(home()) / "gtnh-old-1");
    fs::remove(instance_dir(home()) / "mmc-pack.json");

    auto run = prepare(host);
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    PrepareResult expected;
    expected.installed = {"GTNH 2.7.2"};
    // The pack is unpacked afresh, so the listed files are placed as on a first install, even
    // though the old instance had them.
    expected.updated_files = core_files_to_place(host.manifest());
    EXPECT_EQ(run.answer, answer_json(expected));
    EXPECT_EQ(read_text(prism_data_dir(home()) / "gtnh-old-2/.minecraft/saves/World/level.dat"),
              "world");
    EXPECT_TRUE(fs::exists(instance_dir(home()) / "mmc-pack.json"));
    EXPECT_EQ(test::files_out_of_line(home(), host.manifest().files), std::vector<std::string>{});
}

TEST_F(PrepareEndToEnd, ADownloadCutHalfWayIsResumedByTheNextRun) {
    test::DemoFaultServer host(pack());
    const FileEntry& mod = host.manifest().files.back();
    ASSERT_GT(mod.source.size, 100u);
    const std::string path = host.path_of(mod.source.url);
    // The served path begins with "/". Without `substr(1)` the right side would be absolute, and
    // `operator/` would then discard the host's folder.
    const std::string bytes = read_text(host.folder() / path.substr(1));
    const std::size_t half = bytes.size() / 2;
    test::Reply cut;
    cut.body = bytes;
    cut.close_after = half;
    // The run asks again after the connection breaks, so the second reply is what ends it: the
    // expected error is the 404, not the cut.
    host.server().on_sequence(path, {cut, status_reply(404)});
    auto failed = prepare(host);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.answer, json::quote(mod.path + ": сервер ответил ошибкой 404"));
    // Nothing is placed before every download is made.
    const auto waiting = test::files_out_of_line(home(), host.manifest().files);
    EXPECT_NE(std::find(waiting.begin(), waiting.end(), "config/tolvek/server.cfg"), waiting.end());

    host.server().on(path, ranged_reply(bytes));
    auto resumed = prepare(host);
    ASSERT_EQ(resumed.exit_code, 0) << resumed.answer;
    const auto requests = host.server().requests(path);
    ASSERT_FALSE(requests.empty());
    // The kept part holds bytes 0 to half - 1, so the request starts at `half`: for 1001 bytes
    // that is 500, asked for as "bytes=500-". The last request is the one to examine, since the
    // earlier ones belong to the failed run.
    EXPECT_EQ(requests.back().header("Range"), "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(test::files_out_of_line(home(), host.manifest().files), std::vector<std::string>{});
}

TEST_F(PrepareEndToEnd, AFailedAddOnIsNamedBesideTheVersionNotice) {
    test::DemoFaultServer host(pack());
    install(host);
    Settings settings = default_settings();
    settings.addons = {"journeymap", "textures-64x", "complementary"};
    ASSERT_TRUE(save_settings_file(home() / "settings.json", settings));
    Manifest newer = host.manifest();
    newer.revision += 1;
    newer.base.version = "2.8.0";
    host.publish(newer);
    // The indexes follow the order of add-ons in the demo pack: 4 is the textures, 2 the shaders,
    // 0 the map checked at the end. KilledPrepare uses 1 for the sound pack.
    const Addon& textures = newer.addons[4];
    const Addon& shaders = newer.addons[2];
    // Two different status codes, so the notice also shows that each reason is put beside the
    // right add-on.
    host.server().on(host.path_of(textures.files[0].source.url), status_reply(404));
    host.server().on(host.path_of(shaders.files[0].source.url), status_reply(500));

    auto run = prepare(host);
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    PrepareResult expected;
    expected.updated_files = 2; // the map's two files
    // The version notice and the failed add-ons share one text. The failures stand in the order of
    // `settings.addons`, textures before shaders, which is the reverse of their order in the list.
    // The run still succeeds, because the game can be played without them.
    expected.notice = "Вышла GTNH 2.8.0, у тебя 2.7.2. Сборка обновляется отдельно, спроси "
                      "владельца сервера. Не установлено: Текстуры 64x "
                      "(resourcepacks/GTNH-Faithful-64x.zip: сервер ответил ошибкой 404); "
                      "Complementary Shaders (shaderpacks/ComplementaryReimagined_r5.2.zip: сервер "
                      "ответил ошибкой 500). Играть можно и без этого.";
    EXPECT_EQ(run.answer, answer_json(expected));
    EXPECT_TRUE(fs::exists(home() / "tmp")) << "downloads stay for the next run";
    EXPECT_EQ(test::files_out_of_line(home(), newer.addons[0].files), std::vector<std::string>{});
}

TEST_F(PrepareEndToEnd, APlayersFileHeldBusyStopsTheRunAndLosesNothing) {
    test::DemoFaultServer host(pack());
    install(host);
    const fs::path held = game() / "config/held.cfg";
    write_text(held, "the player's own file");
    Manifest more = host.manifest();
    more.revision += 1;
    more.files.push_back({"config/held.cfg", host.add_file("files/config/held.cfg", "listed")});
    host.publish(more);

    // A mount point cannot be renamed: EBUSY, as a file held open is on Windows.
    auto wrapper = test::mount_namespace_wrapper(R"(mount --bind "$1" "$1" && shift && exec "$@")",
                                                 {held.string()});
    if (!wrapper)
        GTEST_SKIP() << "no mount namespaces here";
    auto busy = test::run_invoke({home(), host.manifest_url(), nullptr, *wrapper}, {"prepare"});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_EQ(busy.answer,
              json::quote("Файл занят. Закрой игру и попробуй ещё раз: " + held.string()));
    EXPECT_EQ(read_text(held), "the player's own file");
    // The player's file must not be left half moved: it is still in its place, and no copy has
    // appeared among the originals.
    EXPECT_FALSE(fs::exists(home() / "originals/config/held.cfg"));

    auto run = prepare(host);
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    EXPECT_EQ(read_text(held), "listed");
    EXPECT_EQ(read_text(home() / "originals/config/held.cfg"), "the player's own file");
}

TEST_F(PrepareEndToEnd, AFullDiskStopsTheRunAndLosesNothing) {
    test::DemoFaultServer host(pack());
    install(host);
    write_text(game() / "saves/World/level.dat", "a world of many hours");
    const Manifest old_list = host.manifest();
    Manifest bigger = old_list;
    bigger.revision += 1;
    // 4 << 20 is 4 MiB, which has to be more than the small disk has free once the home is copied
    // onto it.
    const std::string big = demo::content_bytes({demo::ContentKind::random_bytes, {}, 77, 4 << 20});
    bigger.files.push_back({"mods/big.jar", host.add_file("files/mods/big.jar", big)});
    host.publish(bigger);

    // The installed home copied onto a small disk that cannot take the new file; what is left
    // there afterwards is copied back out for a look.
    std::uintmax_t used = 0;
    // Estimates the room the home needs from above: 4096 bytes extra per file for rounding up to
    // whole pages, and 4096 per folder. A 5000-byte file counts as 9096 but takes 8192. The unused
    // part adds to the 1 MiB of headroom given to the disk, and the sum has to stay below the 4
    // MiB of the new file.
    for (const auto& entry : fs::recursive_directory_iterator(home()))
        used += entry.is_regular_file() ? entry.file_size() + 4096 : 4096;
    const fs::path small = dir() / "small";
    const fs::path after = dir() / "after";
    fs::create_directories(small);
    fs::create_directories(after);
    // The arguments are the small disk, the folder for the result and the installed home. Failed
    // preparation exits with 99, which cannot pass for the expected 1. `rc` carries the command's
    // exit code past the final copy, and that copy is needed because the tmpfs is not visible
    // outside the namespace.
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(used + (1 << 20)) +
                               R"( tmpfs "$1" && cp -a "$3"/. "$1"/ || exit 99
        small="$1"; after="$2"; shift 3
        "$@"; rc=$?
        cp -a "$small"/. "$after"/; exit $rc)";
    auto wrapper = test::mount_namespace_wrapper(script,
                                                 {small.string(), after.string(), home().string()});
    if (!wrapper)
        GTEST_SKIP() << "no mount namespaces here";
    auto full = test::run_invoke({small, host.manifest_url(), nullptr, *wrapper}, {"prepare"});
    EXPECT_EQ(full.exit_code, 1);
    // Just the end is compared, closing JSON quote included, because the part before it depends on
    // where the space ran out.
    EXPECT_TRUE(full.answer.ends_with("на диске не хватает места (нужно около 3 ГБ)\""))
        << full.answer;
    EXPECT_EQ(read_text(after / "data/instances/gtnh/.minecraft/saves/World/level.dat"),
              "a world of many hours");
    EXPECT_TRUE(load_state(after).ready);
    EXPECT_EQ(test::files_out_of_line(after, old_list.files), std::vector<std::string>{});

    // The copied-out folder lies on the ordinary disk, so using it as the home shows that the
    // interrupted update can still be completed.
    auto run = test::run_invoke({after, host.manifest_url()}, {"prepare"});
    ASSERT_EQ(run.exit_code, 0) << run.answer;
    EXPECT_EQ(test::files_out_of_line(after, bigger.files), std::vector<std::string>{});
}

// Kills a prepare at the moment `when` says, then runs one that must complete with nothing lost.
class KilledPrepare : public PrepareEndToEnd {
protected:
    // Starts a prepare, waits until `when` accepts its error output, and kills it. The completing
    // run is not started here: callers do that with `expect_complete`, after putting the server
    // right if needed.
    void kill_then_complete(test::DemoFaultServer& host,
                            const std::function<bool(const std::string&)>& when) {
        // Chooses the sound pack, so add-on files are part of both the killed run and the one that
        // completes it.
        write_text(home() / "settings.json", R"({"addons": ["soundpack"]})");
        test::BackgroundProcess* raw = nullptr;
        {
            // The child takes over the environment when it is started, so these settings are
            // needed just for this block and are undone before the waiting begins.
            test::ScopedEnv h("TOLVEK_HOME", home().c_str());
            test::ScopedEnv m("TOLVEK_MANIFEST", host.manifest_url().c_str());
            test::ScopedEnv p("TOLVEK_PRISM_EXE", nullptr);
            test::WithoutProxy no_proxy;
            m_running = std::make_unique<test::BackgroundProcess>(
                std::vector<std::string>{TOLVEK_INVOKE_PATH, "prepare"});
            raw = m_running.get();
        }
        ASSERT_TRUE(raw->wait_for_err(when)) << raw->err();
        // SIGKILL cannot be caught, so the run gets no chance to clean up. The expected code is
        // 128 + 9 = 137, which also proves that the process had not ended by itself before the
        // kill.
        EXPECT_EQ(raw->stop(SIGKILL), 128 + SIGKILL);
    }
    // One run has to repair whatever the kill left behind. A second one must then find nothing to
    // do, which shows that the recorded state agrees with the disk.
    void expect_complete(test::DemoFaultServer& host) {
        auto run = prepare(host);
        ASSERT_EQ(run.exit_code, 0) << run.answer;
        EXPECT_EQ(test::files_out_of_line(home(), host.manifest().files),
                  std::vector<std::string>{});
        EXPECT_EQ(test::files_out_of_line(home(), host.manifest().addons[1].files),
                  std::vector<std::string>{});
        const State state = load_state(home());
        EXPECT_TRUE(state.ready);
        EXPECT_EQ(state.base_version, "2.7.2");
        EXPECT_TRUE(fs::exists(home() / "prism/prismlauncher"));
        EXPECT_TRUE(fs::exists(home() / "java/bin/java"));
        EXPECT_FALSE(fs::exists(home() / "tmp"));
        auto again = prepare(host);
        EXPECT_EQ(again.answer, k_nothing_to_do);
    }
    std::unique_ptr<test::BackgroundProcess> m_running;
};

TEST_F(KilledPrepare, MidDownload) {
    test::DemoFaultServer host(pack());
    const auto& base = host.manifest().base.source;
    const std::string path = host.path_of(base.url.empty() ? base.urls[0] : base.url);
    const std::string bytes = read_text(host.folder() / path.substr(1));
    test::Reply stalled;
    stalled.body = bytes;
    // The server sends a third of the archive and then holds the connection, so the download
    // cannot finish before the kill arrives.
    stalled.stall_after = bytes.size() / 3;
    host.server().on(path, stalled);
    // Killed once some of the archive has arrived.
    kill_then_complete(host, [](const std::string& err) {
        const std::string key = R"("text":"Скачиваю GTNH","done":)";
        for (auto at = err.find(key); at != std::string::npos; at = err.find(key, at + 1)) {
            // Looks through all progress records for this archive and skips those at zero:
            // `"done":0,` does not count, `"done":4096,` does. Killing at the first record could
            // come before any byte was received.
            if (err.compare(at + key.size(), 2, "0,") != 0)
                return true;
        }
        return false;
    });
    host.server().on(path, ranged_reply(bytes));
    expect_complete(host);
}

TEST_F(KilledPrepare, MidUnpackAndMidSync) {
    demo::PackOptions many_entries;
    // More files make the unpack and files stages longer, so a kill sent at a stage's first record
    // has work left to interrupt.
    many_entries.file_count = 600;
    test::DemoFaultServer host(pack(), many_entries);
    // The second round needs mmc-pack.json removed at the end of the first. On a complete install
    // the run would go from "manifest" to "done", and the wait for the "files" stage would never
    // be met.
    for (const char* stage : {R"("stage":"unpack")", R"("stage":"files")"}) {
        SCOPED_TRACE(stage);
        kill_then_complete(
            host, [&](const std::string& err) { return err.find(stage) != std::string::npos; });
        expect_complete(host);
        // Next round starts over from a half-made installation again.
        fs::remove(instance_dir(home()) / "mmc-pack.json");
    }
    // Left by the second round, which found the instance without its pack file and set it aside.
    EXPECT_TRUE(fs::exists(prism_data_dir(home()) / "gtnh-old-1"));
}

// The busy lock is process-wide: a second run in the same process answers at once.
TEST_F(PrepareEndToEnd, ASecondRunWhileOneRunsAnswersBusy) {
    test::ScopedEnv h("TOLVEK_HOME", home().c_str());
    test::WithoutProxy no_proxy;
    // Held by pointer so that the test can destroy the server while the first run is still waiting
    // on it.
    auto server = std::make_unique<test::TestHttpServer>();
    test::Reply never;
    // Holding back even the response head keeps the first run inside its list fetch, and so keeps
    // the lock taken, for as long as the test needs.
    never.delay_head = test::forever;
    server->on("/manifest.json", never);
    test::ScopedEnv m("TOLVEK_MANIFEST", server->url("/manifest.json").c_str());

    const CommandRow& prepare = *page_commands().find("prepare");
    // Written by the thread and read after `join`, which makes the result visible here without
    // further locking. The optional also shows whether the command returned at all.
    std::optional<Result<std::string>> first;
    std::thread running([&] { first = run_command(prepare, "{}", nullptr); });
    // A request on the server proves that the first run is past taking the lock. Starting the
    // second run earlier could let it win the lock and hang in its place.
    ASSERT_TRUE(test::eventually([&] { return server->request_count("/manifest.json") > 0; }));
    auto second = run_command(prepare, "{}", nullptr);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "Дождись конца текущей загрузки.");

    server.reset(); // the first run's fetch fails now
    running.join();
    ASSERT_TRUE(first);
    ASSERT_FALSE(*first);
    EXPECT_TRUE(first->error().text.starts_with("Не удалось получить список файлов: "));
    EXPECT_TRUE(try_begin_download()) << "the lock is given back";
}

TEST_F(PrepareEndToEnd, HeldLockChangesNothing) {
    test::ScopedEnv h("TOLVEK_HOME", home().c_str());
    // The lock must stay in this variable until the command has answered; it stands in for another
    // run in progress.
    auto held = try_begin_download();
    ASSERT_TRUE(held);
    auto run = run_command(*page_commands().find("prepare"), "{}", nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text, "Дождись конца текущей загрузки.");
    // The lock is tried before anything is written, so a refused run does not even create the home
    // folder.
    EXPECT_FALSE(fs::exists(home()));
}

} // namespace
} // namespace tolvek
