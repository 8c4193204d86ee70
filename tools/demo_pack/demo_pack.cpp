/*
 * Writes a demo pack under one folder: archives, loose files, files served in parts, add-ons and
 * the manifest that lists them. Contents are generated from seeds by ContentStream, so a file can
 * be made piece by piece, hashed while it is written, and made again byte for byte. PackWriter
 * turns one relative path into both the place on disk and the address in the manifest. The write_
 * functions each take a share of the bytes and files and return manifest entries with checksums.
 * write_demo_pack calls them in turn, reads the finished manifest back as a check, and saves it
 * last.
 */
#include "demo_pack/demo_pack.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <zip.h>

#include "files/file_checksum.h"
#include "files/file_io.h"
#include "json/json_writer.h"
#include "net/manifest_check.h"
#include "platform/platform.h"

namespace tolvek::demo {

namespace fs = std::filesystem;

namespace {

// A fixed time for every archive entry, so that the same options give the same archives.
constexpr std::time_t k_entry_time = 1767225600; // 2026-01-01

// Keeps no state: the output depends on `x` alone, and that makes every generated byte, weight and
// number repeatable. Each step can be undone, so two different inputs never give the same output.
// The unsigned sums and products are meant to wrap.
std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Reads a content from its start, in pieces of any length.
class ContentStream {
public:
    explicit ContentStream(Content content) : m_content(std::move(content)) {}

    // Everything that fill_text carries from one call to the next has to be reset here, or a
    // second pass over the same content would start in the middle of a line.
    void rewind() {
        m_pos = 0;
        m_line.clear();
        m_line_pos = 0;
        m_line_no = 0;
    }

    // Returns fewer than `n` bytes only when the content ends, and 0 from then on, which is how
    // write_content knows to stop.
    std::size_t read(char* out, std::size_t n) {
        const std::uint64_t left = m_content.length() - m_pos;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
        switch (m_content.kind) {
        case ContentKind::literal:
            std::memcpy(out, m_content.text.data() + m_pos, n);
            break;
        case ContentKind::random_bytes:
            fill_random(out, n);
            break;
        case ContentKind::config_text:
            fill_text(out, n);
            break;
        }
        // Moves on only after the fill: the literal and random cases use m_pos as the place where
        // this piece starts.
        m_pos += n;
        return n;
    }

private:
    // Each group of 8 bytes comes from its own index, not from the group before it, so the bytes
    // do not depend on how the reads are cut. A read that starts at byte 13 takes word 1, skips
    // its first 5 bytes, and uses at most 3 before it goes on to word 2.
    void fill_random(char* out, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {
            const std::uint64_t at = m_pos + i;
            // The factor is a little over 2^40, so the word numbers of neighbouring seeds start
            // that far apart and files of ordinary length share no run of words.
            const std::uint64_t word = splitmix64(m_content.seed * 0x100000001b3ULL + at / 8);
            const std::size_t skip = static_cast<std::size_t>(at % 8);
            const std::size_t take = std::min<std::size_t>(8 - skip, n - i);
            std::memcpy(out + i, reinterpret_cast<const char*>(&word) + skip, take);
            i += take;
        }
    }

    // Text can only be made in order, since a line's length is known once it is built. The
    // unfinished line stays in m_line for the next call, and the content's end may cut the last
    // line short.
    void fill_text(char* out, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {
            // Also true at the very start, when both are 0. next_line never leaves an empty line,
            // so each round copies at least one byte and the loop ends.
            if (m_line_pos == m_line.size()) {
                next_line();
            }
            const std::size_t take = std::min(m_line.size() - m_line_pos, n - i);
            std::memcpy(out + i, m_line.data() + m_line_pos, take);
            m_line_pos += take;
            i += take;
        }
    }

    void next_line() {
        if (m_line_no == 0) {
            m_line = "# TOLVEK demo configuration " + std::to_string(m_content.seed) + "\n";
        } else {
            // The shift puts the line number above the low 20 bits, so different pairs of line and
            // seed mix from different inputs as long as seeds stay below 2^20 (1048576).
            const std::uint64_t value = splitmix64(m_content.seed ^ (m_line_no << 20));
            m_line = "    I:option_" + std::to_string(m_line_no) + "=" +
                     std::to_string(value % 100000) + "\n";
        }
        ++m_line_no;
        m_line_pos = 0;
    }

    Content m_content;
    std::uint64_t m_pos = 0;
    std::string m_line;
    std::size_t m_line_pos = 0;
    std::uint64_t m_line_no = 0;
};

// What libzip holds for one archive entry while the archive is open. The stream has its own copy
// of the content, and `length` must equal that content's length, because it is what libzip is told
// before it reads.
struct SourceState {
    explicit SourceState(const Content& content) : stream(content) { zip_error_init(&error); }
    ~SourceState() { zip_error_fini(&error); }
    ContentStream stream;
    std::uint64_t length = 0;
    zip_error_t error;
};

// The callback through which libzip pulls an entry's bytes, so a large file never has to be in
// memory whole. It offers no seeking: data is read from start to end after each open.
zip_int64_t read_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<SourceState*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Starting over on each open gives the same bytes however many times libzip opens the
        // source.
        source->stream.rewind();
        return 0;
    case ZIP_SOURCE_READ:
        return static_cast<zip_int64_t>(
            source->stream.read(static_cast<char*>(data), static_cast<std::size_t>(length)));
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = source->length;
        stat->mtime = k_entry_time;
        // Only the fields named here are filled in; libzip takes the rest as unknown.
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        // The one place where a state that libzip has accepted is deleted. Nothing may use the
        // pointer after this command.
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Must name the commands handled above, since libzip decides from this list what it may
        // ask for; -1 ends the arguments.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The message is read from the archive, so call this before zip_discard, which frees it.
Error zip_failure(zip_t* archive, std::string_view what) {
    return Error{ErrorKind::text, std::string(what) + ": " + zip_strerror(archive), 0};
}

struct FileFacts {
    std::string sha256;
    std::uint64_t size = 0;
};

// Writes `content` to `path` (parents created) and returns its checksum and length.
Result<FileFacts> write_content(const fs::path& path, const Content& content) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return tl::unexpected(system_error(ec));
    auto file = TRY(platform::open_file_for_writing(path, platform::WriteFrom::start));
    ContentStream stream(content);
    Sha256 sha;
    // One buffer of 1 MiB is used again for every piece, so memory does not grow with the file.
    std::string buffer(1 << 20, '\0');
    FileFacts facts;
    // The checksum takes the same bytes that go to the file, so nothing is read back. An empty
    // content skips the loop and leaves an empty file with size 0.
    while (std::size_t n = stream.read(buffer.data(), buffer.size())) {
        sha.update(buffer.data(), n);
        TRY_VOID(platform::write_to_file(file, std::string_view(buffer.data(), n)));
        facts.size += n;
    }
    // Closing is checked too, as a write error may show only then.
    TRY_VOID(platform::close_file(file));
    facts.sha256 = sha.finish().value_or("");
    return facts;
}

// The pack being made: where files go and how their addresses read.
class PackWriter {
public:
    // Keeps a reference to `options`, not a copy, so they must outlive the writer.
    PackWriter(fs::path folder, const PackOptions& options)
        : m_folder(std::move(folder)), m_options(options) {}

    std::string url(const std::string& served) const { return m_options.base_url + "/" + served; }

    // A source at one address, or at the base and the mirror when `mirrored`.
    FileSource source_at(const std::string& served, const FileFacts& facts, bool mirrored) const {
        // Fills either the list `urls` or the single `url`, never both. A pack without a mirror
        // address gets the single form even for files marked as mirrored.
        FileSource source;
        if (mirrored && !m_options.mirror_url.empty())
            source.urls = {url(served), m_options.mirror_url + "/" + served};
        else
            source.url = url(served);
        source.sha256 = facts.sha256;
        source.size = facts.size;
        return source;
    }

    Result<FileSource> write_file(const std::string& served, const Content& content,
                                  bool mirrored) {
        // The same `served` path gives the place below the folder and the end of the address, so
        // the two cannot drift apart.
        auto facts = TRY(write_content(m_folder / served, content));
        return source_at(served, facts, mirrored);
    }

    // The content cut into `count` pieces, each served on its own; the whole is not served.
    Result<FileSource> write_parts(const std::string& served, const Content& content,
                                   std::size_t count) {
        // The whole content is held in memory here, unlike in write_content, because its own
        // checksum goes into the source next to those of the pieces.
        const std::string whole = content_bytes(content);
        FileSource source;
        Sha256 sha;
        sha.update(whole.data(), whole.size());
        source.sha256 = sha.finish().value_or("");
        source.size = whole.size();
        // Rounded up, so that `count` pieces always cover the content: 10 bytes in 3 pieces gives
        // 4, 4 and 2. No piece may start beyond the end, where substr throws; the one caller asks
        // for 3 pieces of at least 64 bytes, which keeps within that.
        const std::size_t piece = (whole.size() + count - 1) / count;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string bytes = whole.substr(i * piece, piece);
            const std::string name = served + ".part" + std::to_string(i + 1);
            Content literal{ContentKind::literal, bytes, 0, 0};
            auto facts = TRY(write_content(m_folder / name, literal));
            source.parts.push_back(Part{{url(name)}, facts.sha256, facts.size});
        }
        return source;
    }

    Result<Download> write_archive(const std::string& served, const std::string& version,
                                   const std::vector<ZipEntry>& entries, bool mirrored) {
        const fs::path path = m_folder / served;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return tl::unexpected(system_error(ec));
        TRY_VOID(write_zip(path, entries));
        FileFacts facts;
        // Taken from the finished file, since the archive's bytes are laid out by libzip and do
        // not pass through this code.
        facts.sha256 = TRY(sha256_file(path));
        facts.size = existing_file_len(path);
        return Download{version, source_at(served, facts, mirrored)};
    }

private:
    fs::path m_folder;
    const PackOptions& m_options;
};

// Splits `bytes` over files of the given weights; every file gets at least 64 bytes.
std::vector<std::uint64_t> split_bytes(std::uint64_t bytes,
                                       const std::vector<std::uint64_t>& weights) {
    std::uint64_t sum = 0;
    for (auto w : weights)
        sum += w;
    std::vector<std::uint64_t> sizes;
    // Gives bytes * w / sum rounded down without forming that product, which could overflow. For
    // 1003 bytes and weights 1, 2 and 5, the last gets 125 * 5 + 3 * 5 / 8 = 626. Rounding can
    // make the total a little less than `bytes`, and the floor of 64 can make it more.
    for (auto w : weights)
        sizes.push_back(
            std::max<std::uint64_t>(64, sum ? bytes / sum * w + (bytes % sum) * w / sum : 64));
    return sizes;
}

// A weight that varies from file to file: 1/2 to 3/2 of `base`.
std::uint64_t varied(std::uint64_t base, std::uint64_t seed) {
    // A base of 40 gives 20 to 59. A base of 1 gives 0 before the outer max lifts it to 1, so a
    // file never has a weight of zero.
    return std::max<std::uint64_t>(1,
                                   base / 2 + splitmix64(seed) % std::max<std::uint64_t>(1, base));
}

std::string mmc_pack_json(const std::string& version) {
    return "{\n"
           "    \"components\": [\n"
           "        {\"cachedName\": \"LWJGL 3\", \"cachedVersion\": \"3.3.3\", \"uid\": \"org.lwjgl3\", \"version\": \"3.3.3\"},\n"
           "        {\"cachedName\": \"Minecraft\", \"cachedVersion\": \"1.7.10\", \"important\": true, \"uid\": \"net.minecraft\", \"version\": \"1.7.10\"},\n"
           "        {\"cachedName\": \"Forge\", \"cachedVersion\": \"10.13.4.1614\", \"uid\": \"net.minecraftforge\", \"version\": \"10.13.4.1614\"},\n"
           "        {\"cachedName\": \"GTNH " +
           version +
           "\", \"uid\": \"me.eigenraven.lwjgl3ify.forgepatches\", \"version\": \"2.1.5\"}\n"
           "    ],\n"
           "    \"formatVersion\": 1\n"
           "}\n";
}

std::string instance_cfg(const std::string& version) {
    return "[General]\n"
           "ConfigVersion=1.2\n"
           "InstanceType=OneSix\n"
           "name=GT New Horizons " +
           version +
           "\n"
           "iconKey=gtnh\n"
           "OverrideMemory=true\n"
           "MaxMemAlloc=6144\n"
           "MinMemAlloc=2048\n";
}

constexpr const char* k_options_txt = "version:1343\n"
                                      "guiScale:2\n"
                                      "lang:en_US\n"
                                      "fullscreen:false\n"
                                      "resourcePacks:[]\n"
                                      "soundCategory_master:1.0\n";

Result<std::string> read_stand_in(const PackOptions& options, const char* name) {
    auto text = platform::read_file(options.stand_ins / name);
    if (!text)
        return fail(ErrorKind::text, "the stand-in " + (options.stand_ins / name).string() +
                                         " cannot be read: " + text.error().text);
    return text;
}

Content random_content(std::uint64_t seed, std::uint64_t size) {
    return Content{ContentKind::random_bytes, {}, seed, size};
}
Content config_content(std::uint64_t seed, std::uint64_t size) {
    return Content{ContentKind::config_text, {}, seed, size};
}

Result<Download> write_prism(PackWriter& pack, const PackOptions& options, std::uint64_t bytes,
                             std::uint64_t count) {
    const std::string top = "PrismLauncher-" + options.prism_version + "/";
    std::vector<ZipEntry> entries;
    entries.push_back({top, {}, 0755});
    entries.push_back({top + "prismlauncher",
                       {ContentKind::literal, TRY(read_stand_in(options, "prismlauncher")), 0, 0},
                       0755});
    entries.push_back({top + "lib/", {}, 0755});
    // Three entries are already taken: two folders and the launcher. With a count of 8 there are 5
    // libraries, and with 3 or fewer still one.
    const std::uint64_t libs = count > 3 ? count - 3 : 1;
    std::vector<std::uint64_t> weights;
    for (std::uint64_t i = 0; i < libs; ++i)
        weights.push_back(varied(8, 1000 + i));
    // All of `bytes` goes to the libraries; the launcher's own size comes on top.
    auto sizes = split_bytes(bytes, weights);
    for (std::uint64_t i = 0; i < libs; ++i)
        entries.push_back({top + "lib/libprism" + std::to_string(i) + ".so",
                           random_content(1000 + i, sizes[i]), 0755});
    return pack.write_archive("archives/prism-" + options.prism_version + ".zip",
                              options.prism_version, entries, false);
}

Result<Download> write_java(PackWriter& pack, const PackOptions& options, std::uint64_t bytes,
                            std::uint64_t count) {
    std::vector<ZipEntry> entries;
    entries.push_back({"jdk/", {}, 0755});
    entries.push_back({"jdk/bin/", {}, 0755});
    entries.push_back(
        {"jdk/bin/java", {ContentKind::literal, TRY(read_stand_in(options, "java")), 0, 0}, 0755});
    entries.push_back({"jdk/bin/keytool",
                       {ContentKind::literal, "#!/bin/sh\necho keytool stand-in\n", 0, 0},
                       0755});
    entries.push_back(
        {"jdk/release",
         {ContentKind::literal, "JAVA_VERSION=\"" + options.java_version + "\"\n", 0, 0}});
    entries.push_back({"jdk/lib/", {}, 0755});
    const std::uint64_t libs = count > 4 ? count - 4 : 1;
    // The first weight belongs to jdk/lib/modules and the others, 2 to 5 each, to the libraries,
    // so modules is the biggest of them. That is why the loops below start at 1, and why modules
    // takes all the bytes when `libs` is 1.
    std::vector<std::uint64_t> weights{32};
    for (std::uint64_t i = 1; i < libs; ++i)
        weights.push_back(varied(4, 2000 + i));
    auto sizes = split_bytes(bytes, weights);
    entries.push_back({"jdk/lib/modules", random_content(2000, sizes[0])});
    for (std::uint64_t i = 1; i < libs; ++i)
        entries.push_back({"jdk/lib/libjvm" + std::to_string(i) + ".so",
                           random_content(2000 + i, sizes[i]), 0755});
    return pack.write_archive("archives/java-" + options.java_version + ".zip",
                              options.java_version, entries, false);
}

// Files that both the pack and the core list hold: one the same, one newer in the list.
constexpr std::uint64_t k_motd_seed = 5001;
constexpr std::uint64_t k_server_cfg_seed = 5002;
constexpr std::uint64_t k_server_cfg_old_seed = 5003;

Result<Download> write_base(PackWriter& pack, const PackOptions& options, std::uint64_t bytes,
                            std::uint64_t count) {
    const std::string top = "GT New Horizons " + options.base_version + "/";
    const std::string mc = top + ".minecraft/";
    std::vector<ZipEntry> entries;
    entries.push_back({top, {}, 0755});
    entries.push_back(
        {top + "mmc-pack.json", {ContentKind::literal, mmc_pack_json(options.base_version), 0, 0}});
    entries.push_back(
        {top + "instance.cfg", {ContentKind::literal, instance_cfg(options.base_version), 0, 0}});
    entries.push_back({mc, {}, 0755});
    entries.push_back({mc + "config/", {}, 0755});
    entries.push_back({mc + "mods/", {}, 0755});
    entries.push_back({mc + "resourcepacks/", {}, 0755});
    entries.push_back({mc + "scripts/", {}, 0755});
    entries.push_back({mc + "options.txt", {ContentKind::literal, k_options_txt, 0, 0}});
    // Seed and length must both match those in write_core_files, or the two copies of this file
    // would no longer be the same.
    entries.push_back({mc + "config/tolvek/motd.cfg", config_content(k_motd_seed, 900)});
    entries.push_back(
        {mc + "config/tolvek/server.cfg", config_content(k_server_cfg_old_seed, 700)});
    // Eleven entries are already in the list, folders included. write_demo_pack asks for at least
    // 14, which leaves 3: one mod, one config and one script.
    const std::uint64_t rest = count > 11 ? count - 11 : 2;
    std::vector<std::uint64_t> weights;
    // Mods weigh 20 to 59 and the other files 1 or 2, so the jars carry nearly all the bytes. The
    // `i % 3` here must agree with the choice in the loop below, or a script would get a mod's
    // size.
    for (std::uint64_t i = 0; i < rest; ++i)
        weights.push_back(i % 3 == 0 ? varied(40, 3000 + i) : varied(2, 3000 + i));
    auto sizes = split_bytes(bytes, weights);
    for (std::uint64_t i = 0; i < rest; ++i) {
        const std::uint64_t seed = 3000 + i;
        if (i % 3 == 0)
            entries.push_back({mc + "mods/gtnh-mod-" + std::to_string(i) + ".jar",
                               random_content(seed, sizes[i])});
        else if (i % 3 == 1)
            entries.push_back({mc + "config/gtnh/part" + std::to_string(i % 50) + "/module-" +
                                   std::to_string(i) + ".cfg",
                               config_content(seed, sizes[i])});
        else
            entries.push_back(
                {mc + "scripts/gtnh-" + std::to_string(i) + ".zs", config_content(seed, sizes[i])});
    }
    return pack.write_archive("archives/gtnh-" + options.base_version + ".zip",
                              options.base_version, entries, true);
}

Result<std::vector<FileEntry>> write_core_files(PackWriter& pack, std::uint64_t bytes,
                                                std::uint64_t count) {
    std::vector<FileEntry> files;
    // The path in the list is where the file belongs; it is served under files/ plus that path.
    // TRY leaves only the lambda, so each call needs TRY_VOID to pass a failure on.
    auto add = [&](const std::string& path, const Content& content, bool mirrored) -> Result<void> {
        files.push_back({path, TRY(pack.write_file("files/" + path, content, mirrored))});
        return {};
    };
    TRY_VOID(add("config/tolvek/motd.cfg", config_content(k_motd_seed, 900), false));
    TRY_VOID(add("config/tolvek/server.cfg", config_content(k_server_cfg_seed, 760), true));
    TRY_VOID(add("scripts/tolvek.zs", config_content(5004, 1500), false));
    TRY_VOID(add("tolvek/welcome.txt",
                 {ContentKind::literal, "Добро пожаловать на сервер TOLVEK!\n", 0, 0}, false));
    // Six files are listed by hand: the four above, the core jar and the resource pack.
    const std::uint64_t rest = count > 6 ? count - 6 : 2;
    // These two weights are for the core jar and the resource pack, so the size of file `i` of the
    // loop is found at sizes[i + 2].
    std::vector<std::uint64_t> weights{24, 16};
    for (std::uint64_t i = 0; i < rest; ++i)
        weights.push_back(i % 2 == 0 ? varied(24, 6000 + i) : varied(1, 6000 + i));
    auto sizes = split_bytes(bytes, weights);
    // The manifest names the jar by its place under mods/, while only its three pieces exist on
    // disk, under parts/.
    files.push_back(
        {"mods/tolvek-core-1.0.jar",
         TRY(pack.write_parts("parts/mods/tolvek-core-1.0.jar",
                              random_content(5005, std::max<std::uint64_t>(sizes[0], 3)), 3))});
    TRY_VOID(add("resourcepacks/TOLVEK-Core.zip", random_content(5006, sizes[1]), true));
    for (std::uint64_t i = 0; i < rest; ++i) {
        // Five shares no factor with the 2 that splits jars from configs, so both kinds get a
        // mirror: 0 and 10 are jars, 5 and 15 configs.
        const bool mirrored = i % 5 == 0;
        const std::uint64_t size = sizes[i + 2];
        if (i % 2 == 0)
            TRY_VOID(add("mods/server-mod-" + std::to_string(i) + ".jar",
                         random_content(6000 + i, size), mirrored));
        else
            TRY_VOID(add("config/server/part" + std::to_string(i % 40) + "/option-" +
                             std::to_string(i) + ".cfg",
                         config_content(6000 + i, size), mirrored));
    }
    return files;
}

struct AddonPlan {
    const char* id;
    const char* name;
    const char* text;
    const char* group;
    bool one_of;
    const char* author;
    const char* page;
    std::vector<std::string> images;
    // Paths with the share of the add-on bytes each takes, in thousandths.
    std::vector<std::pair<std::string, std::uint64_t>> files;
};

Result<std::vector<Addon>> write_addons(PackWriter& pack, std::uint64_t bytes) {
    // The shares of all plans add up to 1000: 285 + 150 + 250 + 105 + 210. A new file needs its
    // share taken from the others to keep the total. The number of files, 7, is also counted in
    // write_demo_pack.
    const std::vector<AddonPlan> plans = {
        {"journeymap",
         "JourneyMap",
         "Карта мира и мини-карта с путевыми точками.",
         "Интерфейс",
         false,
         "techbrew",
         "https://www.curseforge.com/minecraft/mc-mods/journeymap",
         {"https://tolvek.example/addons/journeymap-1.png",
          "https://tolvek.example/addons/journeymap-2.png"},
         {{"mods/journeymap-1.7.10-5.2.6.jar", 280},
          {"config/journeymap/journeymap.core.config", 5}}},
        {"soundpack",
         "Звуки TOLVEK",
         "Набор звуков сервера.",
         "Звук",
         false,
         "TOLVEK",
         "",
         {},
         {{"resourcepacks/TOLVEK-Sounds.zip", 150}}},
        {"complementary",
         "Complementary Shaders",
         "Шейдеры для Angelica.",
         "Графика",
         false,
         "EminGT",
         "https://www.complementary.dev/",
         {"https://tolvek.example/addons/complementary.png"},
         {{"shaderpacks/ComplementaryReimagined_r5.2.zip", 250}}},
        {"textures-32x",
         "Текстуры 32x",
         "Текстуры GTNH в разрешении 32x.",
         "Текстуры",
         true,
         "GTNH Team",
         "",
         {},
         {{"resourcepacks/GTNH-Faithful-32x.zip", 105}}},
        {"textures-64x",
         "Текстуры 64x",
         "Текстуры GTNH в разрешении 64x.",
         "Текстуры",
         true,
         "GTNH Team",
         "",
         {},
         {{"resourcepacks/GTNH-Faithful-64x.zip", 200}, {"config/textures64/ctm.cfg", 10}}},
    };
    std::vector<Addon> addons;
    // Runs on through the files of all plans, so a file put in the middle changes the contents and
    // checksums of those after it.
    std::uint64_t seed = 8000;
    for (const auto& plan : plans) {
        Addon addon;
        addon.id = plan.id;
        addon.name = plan.name;
        addon.text = plan.text;
        addon.group = plan.group;
        addon.one_of = plan.one_of;
        addon.author = plan.author;
        addon.page = plan.page;
        addon.images = plan.images;
        for (const auto& [path, share] : plan.files) {
            // Divides first, so small amounts round down early: 4587 bytes give 4 * 280 = 1120 for
            // a share of 280, while a share of 5 gives 20 and is lifted to 64.
            const std::uint64_t size = std::max<std::uint64_t>(64, bytes / 1000 * share);
            // Config files stop at 4000 bytes however large their share is, and what is cut off
            // goes to no other file.
            const Content content = path.ends_with(".cfg") || path.ends_with(".config")
                                        ? config_content(seed, std::min<std::uint64_t>(size, 4000))
                                        : random_content(seed, size);
            ++seed;
            // The add-on's id is part of the served path, so two add-ons may hold a file with the
            // same path without overwriting each other.
            addon.files.push_back(
                {path, TRY(pack.write_file("addons/" + addon.id + "/" + path, content, false))});
        }
        addons.push_back(std::move(addon));
    }
    return addons;
}

std::vector<News> demo_news() {
    return {
        {"26.12.2026", "Новый сезон", "Карта сброшена, добро пожаловать в новый сезон!"},
        {"20.12.2026", "Обновление сборки", "Сервер перешёл на GTNH 2.7.2."},
        {"01.12.2026", "Дополнения", "В каталоге появились шейдеры и текстуры 64x."},
    };
}

} // namespace

std::string content_bytes(const Content& content) {
    std::string bytes(static_cast<std::size_t>(content.length()), '\0');
    ContentStream stream(content);
    // One call is enough, since read stops short only at the end of the content.
    stream.read(bytes.data(), bytes.size());
    return bytes;
}

// Adding entries only records them; libzip reads the contents in zip_close. Every failure before
// that discards the archive, so nothing is written to `path`.
Result<void> write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    // With ZIP_TRUNCATE an archive already at this path is taken as empty, so no old entries
    // remain in the new one.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(ErrorKind::text, "cannot create " + path.string() + ": " + text);
    }
    for (const auto& entry : entries) {
        zip_int64_t index = 0;
        // A name that ends in a slash makes a folder, and its content is ignored.
        const bool folder = entry.name.ends_with("/");
        if (folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            auto* state = new SourceState(entry.content);
            state->length = entry.content.length();
            zip_source_t* source = zip_source_function(archive, read_source, state);
            if (!source) {
                // Without a source there is nobody else to delete the state. Once the source
                // exists, its free command does that, and a delete here as well would be a second
                // one.
                delete state;
                auto error = zip_failure(archive, entry.name);
                zip_discard(archive);
                return tl::unexpected(error);
            }
            // A second file of the same name replaces the first. Success hands the source to the
            // archive, so it is freed here only when the add fails.
            index = zip_file_add(archive, entry.name.c_str(), source,
                                 ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(source);
            } else {
                // Random bytes do not shrink, so they are stored as they are; text is deflated.
                const bool random = entry.content.kind == ContentKind::random_bytes;
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                         random ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
            }
        }
        if (index < 0) {
            auto error = zip_failure(archive, entry.name);
            zip_discard(archive);
            return tl::unexpected(error);
        }
        // Unix file type and permissions go in the upper 16 bits of the attributes. A program with
        // mode 0755 becomes 0100755, or 0x81ED, shifted left by 16.
        const std::uint32_t type = folder ? 0040000U : 0100000U;
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, (type | (entry.mode & 0777U)) << 16);
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), k_entry_time, 0);
    }
    // A failed close leaves the archive open, so it still has the error text and still has to be
    // discarded.
    if (zip_close(archive) != 0) {
        auto error = zip_failure(archive, path.string());
        zip_discard(archive);
        return tl::unexpected(error);
    }
    return {};
}

Result<Manifest> write_demo_pack(const fs::path& folder, const PackOptions& options) {
    std::error_code ec;
    // Clears what an earlier run made, since another file count gives other names and the old
    // files would stay behind. Other things in the folder are left alone.
    for (const char* sub : {"archives", "files", "parts", "addons"})
        fs::remove_all(folder / sub, ec);
    fs::create_directories(folder, ec);
    if (ec)
        return tl::unexpected(system_error(ec));

    // The options are raised to at least 65536 bytes and 40 files, so that each part below has
    // something to share out.
    const std::uint64_t total = std::max<std::uint64_t>(options.total_bytes, 64 << 10);
    const std::uint64_t count = std::max<std::uint64_t>(options.file_count, 40);
    PackWriter pack(folder, options);

    Manifest manifest;
    manifest.revision = options.revision;
    manifest.manifest_urls.push_back(options.base_url + "/manifest.json");
    if (!options.mirror_url.empty())
        manifest.manifest_urls.push_back(options.mirror_url + "/manifest.json");
    manifest.server = options.server;
    manifest.prism = TRY(
        write_prism(pack, options, total / 50, std::max<std::uint64_t>(3, count / 50)));
    manifest.java = TRY(
        write_java(pack, options, total / 12, std::max<std::uint64_t>(5, count / 25)));
    const std::uint64_t base_count = std::max<std::uint64_t>(14, count * 55 / 100);
    manifest.base = TRY(write_base(pack, options, total * 45 / 100, base_count));
    // The 7 are the add-on files. For a count of 1000 this is 20 + 40 + 550 + 7 = 617, which
    // leaves 383 core files; for 40 it is 0 + 1 + 22 + 7 = 30, which leaves 10. The raised
    // minimums for small packs are not counted, so the real number can be somewhat above `count`.
    const std::uint64_t used = count / 50 + count / 25 + base_count + 7;
    manifest.files = TRY(
        write_core_files(pack, total * 37 / 100, count > used + 6 ? count - used : 6));
    manifest.addons = TRY(write_addons(pack, total * 7 / 100));
    manifest.news = demo_news();

    json::Writer out(json::Writer::Style::pretty);
    write_manifest(out, manifest);
    const std::string text = out.take();
    {
        // Reads the text back and compares it with the manifest in memory, so a field that the
        // writer or the reader drops or changes stops the run here.
        auto reread = deserialize_manifest(text);
        if (!reread)
            return fail(ErrorKind::text,
                        "the demo list does not read back: " + reread.error().text);
        if (!(*reread == manifest))
            return fail(ErrorKind::text, "the demo list reads back different");
        TRY_VOID(check_manifest_list(*reread));
    }
    // Comes after all the files and checks, so a run that fails earlier does not replace a
    // manifest.json already in the folder.
    auto file = TRY(
        platform::open_file_for_writing(folder / "manifest.json", platform::WriteFrom::start));
    TRY_VOID(platform::write_to_file(file, text));
    TRY_VOID(platform::close_file(file));
    return manifest;
}

// Undoes PackWriter::url: base + "/files/a.cfg" gives "files/a.cfg", and the mirror's address
// gives the same. An address under neither comes back unchanged.
std::string served_path(const PackOptions& options, const std::string& url) {
    for (const std::string* base : {&options.base_url, &options.mirror_url}) {
        // The slash is part of the match, so a base that ends in "pack" does not match an address
        // under "pack2". An empty base is passed over, or it would match whatever starts with a
        // slash.
        if (!base->empty() && url.starts_with(*base + "/"))
            return url.substr(base->size() + 1);
    }
    return url;
}

} // namespace tolvek::demo
