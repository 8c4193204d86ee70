/*
 * Turns the JSON text of a manifest into a Manifest and writes one back, refusing a document at
 * the first broken rule. The public readers all end in deserialize_manifest_value, whose field
 * table sends each value to a reader that fills its part of the result. Downloads and file entries
 * share one path, read_keyed_source, which sets the FileSource members aside in a vector that they
 * reuse one after another. The result owns copies of its texts, so the parsed document can go once
 * reading ends. The write functions mirror the same nesting and key names.
 */
#include "home/manifest.h"

#include "files/json_file.h"
#include "home/home.h"

namespace tolvek {

namespace {

using json::Member;
using json::Value;

// The reader keeps the members that a Download or FileEntry sets aside for its FileSource here;
// one vector serves every entry of a document, so a large list costs no allocation per entry.
using SetAside = std::vector<Member>;

// The enumerators double as bit positions in the `present` word of mark and has, so their values
// must stay distinct and below 32.
enum class PartField { urls, sha256, size, unknown };
enum class SourceField { url, urls, parts, sha256, size, unknown };

// Keys match byte for byte: "Size" is unknown, and deserialize_part then skips it.
PartField part_field_id(std::string_view key) {
    if (key == "urls")
        return PartField::urls;
    if (key == "sha256")
        return PartField::sha256;
    if (key == "size")
        return PartField::size;
    return PartField::unknown;
}

// `version` and `path` are absent on purpose: read_keyed_source takes its own text key out before
// this runs. A `version` inside a file entry is therefore unknown here and dropped.
SourceField source_field_id(std::string_view key) {
    if (key == "url")
        return SourceField::url;
    if (key == "urls")
        return SourceField::urls;
    if (key == "parts")
        return SourceField::parts;
    if (key == "sha256")
        return SourceField::sha256;
    if (key == "size")
        return SourceField::size;
    return SourceField::unknown;
}

// Marks `field` as present; false when it already was.
bool mark(std::uint32_t& present, auto field) {
    // With PartField, urls is bit 1, sha256 bit 2 and size bit 4. After urls and size have been
    // read, `present` is 5, and a second size finds 5 & 4 set and is refused.
    const auto bit = std::uint32_t{1} << static_cast<unsigned>(field);
    if (present & bit)
        return false;
    present |= bit;
    return true;
}

// The counterpart of mark: with `present` at 5, asking for sha256 gives (5 >> 1) & 1 = 0, so that
// key is missing.
bool has(std::uint32_t present, auto field) {
    return (present >> static_cast<unsigned>(field)) & 1U;
}

// `record` serves only the error, as the name of what was expected. The object returned refers
// into the parsed document and must not outlive it.
Result<simdjson::dom::object> object_of(Value value, std::string_view record) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return tl::unexpected(json::invalid_type(value, record));
    return object;
}

// The readers below fill the record in place: a list of 20,000 files would otherwise pay for a
// temporary and a move of every text and entry.
Result<void> read_text(Value value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS)
        return tl::unexpected(json::invalid_type(value, "a string"));
    // The text is copied because `text` points into the document, which is gone before the caller
    // sees the manifest.
    out.assign(text);
    return {};
}

// Appends to `out` without emptying it, so a reused vector must be cleared by the caller. On an
// error `out` keeps what was read so far, and the caller is expected to drop the whole record.
Result<void> read_texts(Value value, std::vector<std::string>& out) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS)
        return tl::unexpected(json::invalid_type(value, "a sequence"));
    out.reserve(array.size());
    for (Value element : array)
        TRY_VOID(read_text(element, out.emplace_back()));
    return {};
}

// Unlike a FileSource, a Part must have each of its three keys. They may come in any order, so
// presence is checked only after the loop.
Result<void> deserialize_part(Value value, Part& part) {
    const auto object = TRY(object_of(value, "struct Part"));
    std::uint32_t present = 0;
    for (auto member : object) {
        const PartField field = part_field_id(member.key);
        // Unknown keys are passed over before mark sees them, so an unknown key may even stand
        // twice without an error.
        if (field == PartField::unknown)
            continue;
        if (!mark(present, field))
            return tl::unexpected(json::duplicate_field(member.key));
        switch (field) {
        case PartField::urls:
            TRY_VOID(read_texts(member.value, part.urls));
            break;
        case PartField::sha256:
            TRY_VOID(read_text(member.value, part.sha256));
            break;
        case PartField::size:
            part.size = TRY(json::read_u64(member.value));
            break;
        case PartField::unknown:
            break;
        }
    }
    // The checks run in a fixed order and the first gap is the one reported: a part without sha256
    // and size names sha256. An empty `urls` array counts as present.
    if (!has(present, PartField::urls))
        return tl::unexpected(json::missing_field("urls"));
    if (!has(present, PartField::sha256))
        return tl::unexpected(json::missing_field("sha256"));
    if (!has(present, PartField::size))
        return tl::unexpected(json::missing_field("size"));
    return {};
}

// Parts keep the order of the array, and an empty array is accepted. Each one is built in its
// final place in the vector and filled through the reference that emplace_back returns.
Result<void> deserialize_parts(Value value, std::vector<Part>& parts) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS)
        return tl::unexpected(json::invalid_type(value, "a sequence"));
    parts.reserve(array.size());
    for (Value element : array)
        TRY_VOID(deserialize_part(element, parts.emplace_back()));
    return {};
}

// The FileSource of the members a Download or FileEntry set aside; keys it does not know are
// dropped.
Result<void> deserialize_source_flattened(std::span<const Member> members, FileSource& source) {
    // Tracks duplicates only. Two members with the same known key are refused here, because
    // read_keyed_source sets them aside without comparing them.
    std::uint32_t present = 0;
    for (const Member& member : members) {
        const SourceField field = source_field_id(member.key);
        if (field == SourceField::unknown)
            continue;
        if (!mark(present, field))
            return tl::unexpected(json::duplicate_field(member.key));
        switch (field) {
        case SourceField::url:
            TRY_VOID(read_text(member.value, source.url));
            break;
        case SourceField::urls:
            TRY_VOID(read_texts(member.value, source.urls));
            break;
        case SourceField::parts:
            TRY_VOID(deserialize_parts(member.value, source.parts));
            break;
        case SourceField::sha256:
            TRY_VOID(read_text(member.value, source.sha256));
            break;
        case SourceField::size:
            source.size = TRY(json::read_u64(member.value));
            break;
        case SourceField::unknown:
            break;
        }
    }
    // No key is required: an absent one leaves its field as the caller passed it, which is empty
    // or 0 for a fresh record. `url`, `urls` and `parts` may also stand together, since nothing
    // here chooses between them.
    return {};
}

// Reads an object of one text key (`version` or `path`) beside the FileSource keys. The text
// key is read as it comes; everything else is set aside in document order and read as the
// FileSource once the object is closed and the text key is known to be there.
Result<void> read_keyed_source(Value value, std::string_view record, std::string_view key,
                               std::string& text, FileSource& source, SetAside& aside) {
    const auto object = TRY(object_of(value, record));
    // Drops the members of the entry read before, which would otherwise be taken for members of
    // this one. The capacity stays, which is the point of sharing the vector.
    aside.clear();
    bool seen_key = false;
    for (auto member : object) {
        // Only the key and a handle to the value are kept, so the document must stay alive until
        // deserialize_source_flattened has run.
        if (member.key != key) {
            aside.push_back(Member{member.key, member.value});
            continue;
        }
        if (seen_key)
            return tl::unexpected(json::duplicate_field(key));
        seen_key = true;
        TRY_VOID(read_text(member.value, text));
    }
    // This check comes before the members set aside are looked at, so an entry that lacks its text
    // key and also has a malformed `size` reports the missing key.
    if (!seen_key)
        return tl::unexpected(json::missing_field(key));
    return deserialize_source_flattened(aside, source);
}

// `aside` is scratch space: its contents mean nothing between calls, but two reads must not use it
// at the same time.
Result<void> deserialize_download(Value value, Download& download, SetAside& aside) {
    return read_keyed_source(value, "struct Download", "version", download.version, download.source,
                             aside);
}

Result<void> read_file_entry(Value value, FileEntry& entry, SetAside& aside) {
    return read_keyed_source(value, "struct FileEntry", "path", entry.path, entry.source, aside);
}

// A whole array of FileEntry, in order: the files of the list and of each add-on. With
// `check_only` every entry is read by the same rules into one scratch entry and dropped.
Result<void> deserialize_file_entries(Value value, std::vector<FileEntry>& files, SetAside& aside,
                                      ListedFiles mode = ListedFiles::keep) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS)
        return tl::unexpected(json::invalid_type(value, "a sequence"));
    if (mode == ListedFiles::check_only) {
        // Fields that an entry leaves out may still hold the values of an earlier one. That does
        // no harm because nothing reads the scratch entry, and `files` stays untouched.
        FileEntry scratch;
        for (Value element : array) {
            // Emptied for each entry; the texts keep their capacity.
            scratch.source.urls.clear();
            scratch.source.parts.clear();
            TRY_VOID(read_file_entry(element, scratch, aside));
        }
        return {};
    }
    // With room for the whole array up front, adding an entry does not move those already filled.
    files.reserve(array.size());
    for (Value element : array)
        TRY_VOID(read_file_entry(element, files.emplace_back(), aside));
    return {};
}

// An add-on's own files are read in the default `keep` mode, so they are kept even when the
// manifest's `files` are only checked.
Result<Addon> deserialize_addon(Value value, SetAside& aside) {
    // Each reader captures one pointer, small enough for std::function to keep without allocating.
    struct Target {
        Addon addon;
        SetAside* aside;
    } t{{}, &aside};
    const json::Field fields[] = {
        {"id", [&t](Value v) { return read_text(v, t.addon.id); }},
        {"name", [&t](Value v) { return read_text(v, t.addon.name); }},
        {"text", [&t](Value v) { return read_text(v, t.addon.text); }},
        {"group", [&t](Value v) { return read_text(v, t.addon.group); }},
        {"one_of",
         [&t](Value v) -> Result<void> {
             t.addon.one_of = TRY(json::read_bool(v));
             return {};
         }},
        {"author", [&t](Value v) { return read_text(v, t.addon.author); }},
        {"page", [&t](Value v) { return read_text(v, t.addon.page); }},
        {"icon", [&t](Value v) { return read_text(v, t.addon.icon); }},
        {"images", [&t](Value v) { return read_texts(v, t.addon.images); }},
        {"files", [&t](Value v) { return deserialize_file_entries(v, t.addon.files, *t.aside); }},
    };
    const json::FieldsSeen present = TRY(json::read_record(value, "struct Addon", fields));
    // These are positions in the table above, not names. A field inserted before `files` shifts
    // its index, and this list must change with it.
    constexpr std::size_t required_fields[] = {0, 1, 9}; // id, name, files
    for (std::size_t required : required_fields) {
        if (!json::seen(present, required))
            return tl::unexpected(json::missing_field(fields[required].name));
    }
    // A member of a local is not moved implicitly on return, so without std::move the add-on and
    // its file list would be copied.
    return std::move(t.addon);
}

// No key is required, so the record of fields seen is ignored: an empty object gives a News with
// three empty texts.
Result<News> deserialize_news(Value value) {
    News news;
    const json::Field fields[] = {
        {"date", [&news](Value v) { return read_text(v, news.date); }},
        {"title", [&news](Value v) { return read_text(v, news.title); }},
        {"text", [&news](Value v) { return read_text(v, news.text); }},
    };
    TRY(json::read_record(value, "struct News", fields));
    return news;
}

// The readers in the table reach the manifest, the scratch vector and the mode through the one
// reference to `t`. The mode applies to the top-level `files` alone.
Result<Manifest> deserialize_manifest_value(Value value, ListedFiles files) {
    struct Target {
        Manifest manifest;
        SetAside aside;
        ListedFiles files;
    } t{{}, {}, files};
    // Enough for the five known FileSource keys of an entry; entries with more members make the
    // vector grow once and keep that size.
    t.aside.reserve(8);
    const json::Field fields[] = {
        {"revision",
         [&t](Value v) -> Result<void> {
             t.manifest.revision = TRY(json::read_u64(v));
             return {};
         }},
        {"manifest_urls", [&t](Value v) { return read_texts(v, t.manifest.manifest_urls); }},
        {"server", [&t](Value v) { return read_text(v, t.manifest.server); }},
        {"prism", [&t](Value v) { return deserialize_download(v, t.manifest.prism, t.aside); }},
        {"java", [&t](Value v) { return deserialize_download(v, t.manifest.java, t.aside); }},
        {"base", [&t](Value v) { return deserialize_download(v, t.manifest.base, t.aside); }},
        {"files",
         [&t](Value v) { return deserialize_file_entries(v, t.manifest.files, t.aside, t.files); }},
        {"addons",
         [&t](Value v) -> Result<void> {
             // The add-ons are read one after another and pass on the same scratch vector, which
             // works because no keyed record contains another.
             t.manifest.addons = TRY(json::read_array<Addon>(
                 v, [&t](Value a) { return deserialize_addon(a, t.aside); }));
             return {};
         }},
        {"news",
         [&t](Value v) -> Result<void> {
             t.manifest.news = TRY(json::read_array<News>(v, deserialize_news));
             return {};
         }},
    };
    const json::FieldsSeen present = TRY(json::read_record(value, "struct Manifest", fields));
    // Positions in `fields`, to be kept in step with it. The other keys may be absent: `revision`
    // is then 0 and the lists are empty.
    constexpr std::size_t required_fields[] = {2, 3, 4, 5}; // server, prism, java, base
    for (std::size_t required : required_fields) {
        if (!json::seen(present, required))
            return tl::unexpected(json::missing_field(fields[required].name));
    }
    return std::move(t.manifest);
}

// The text buffer is handed back after the manifest has been built, whether or not that succeeded.
// The manifest holds its own copies, so nothing in it points into the buffer.
Result<Manifest> read_manifest_file(const std::filesystem::path& path, ListedFiles files) {
    std::string text = TRY(read_file_text(path));
    auto manifest = deserialize_manifest_text(text, files);
    json::give_back_text(std::move(text));
    return manifest;
}

// Writes bare members, so the caller must have an object open. The address keys left out when
// empty read back as the same empty defaults, while sha256 and size are written even when empty or
// 0.
void write_source(json::Writer& out, const FileSource& source) {
    if (!source.url.empty())
        out.member("url", source.url);
    if (!source.urls.empty())
        out.member("urls", source.urls);
    if (!source.parts.empty()) {
        out.key("parts").begin_array();
        for (const Part& part : source.parts) {
            out.begin_object()
                .member("urls", part.urls)
                .member("sha256", part.sha256)
                .member("size", part.size)
                .end_object();
        }
        out.end_array();
    }
    out.member("sha256", source.sha256).member("size", source.size);
}

// `version` and the source members land in one flat object, the shape read_keyed_source expects.
void write_download(json::Writer& out, const Download& download) {
    out.begin_object().member("version", download.version);
    write_source(out, download.source);
    out.end_object();
}

// Writes a complete array value, so the caller must just have written a key. An empty list becomes
// an empty array.
void write_file_entries(json::Writer& out, const std::vector<FileEntry>& files) {
    out.begin_array();
    for (const FileEntry& entry : files) {
        out.begin_object().member("path", entry.path);
        write_source(out, entry.source);
        out.end_object();
    }
    out.end_array();
}

// Optional texts are written even when empty. `files` has to be there in any case, because
// deserialize_addon refuses an add-on without it.
void write_addon(json::Writer& out, const Addon& addon) {
    out.begin_object()
        .member("id", addon.id)
        .member("name", addon.name)
        .member("text", addon.text)
        .member("group", addon.group)
        .member("one_of", addon.one_of)
        .member("author", addon.author)
        .member("page", addon.page)
        .member("icon", addon.icon)
        .member("images", addon.images)
        .key("files");
    write_file_entries(out, addon.files);
    out.end_object();
}

} // namespace

// The document must live through the whole call, since the values below it are handles into it.
Result<Manifest> deserialize_manifest(std::string_view text, ListedFiles files) {
    const json::Document doc = TRY(json::Document::parse(text));
    return deserialize_manifest_value(doc.root(), files);
}

// The text travels as a std::string rather than a view, because a view does not tell the parser
// about spare capacity.
Result<Manifest> deserialize_manifest_text(const std::string& text, ListedFiles files) {
    const json::Document doc = TRY(json::Document::parse(text));
    return deserialize_manifest_value(doc.root(), files);
}

// The reason for a failure is dropped here; a caller that needs it must use one of the Result
// readers.
std::optional<Manifest> read_manifest(const std::filesystem::path& path, ListedFiles files) {
    auto manifest = read_manifest_file(path, files);
    if (!manifest)
        return std::nullopt;
    return std::move(*manifest);
}

// The file reader is given only a path, so the mode is captured and applies to whichever file gets
// read.
std::optional<Manifest> load_cached_manifest(const std::filesystem::path& home, ListedFiles files) {
    return safe_json_read<Manifest>(
        manifest_path(home),
        [files](const std::filesystem::path& path) { return read_manifest_file(path, files); });
}

// Stores exactly what it is given. A manifest read with `check_only` has no `files`, so saving it
// would replace the cached list with an empty one.
Result<void> save_manifest(const std::filesystem::path& home, const Manifest& manifest) {
    json::Writer out(json::Writer::Style::pretty);
    write_manifest(out, manifest);
    return safe_json_write(manifest_path(home), out.text());
}

void write_news(json::Writer& out, const News& news) {
    out.begin_object()
        .member("date", news.date)
        .member("title", news.title)
        .member("text", news.text)
        .end_object();
}

// The keys must match the table in deserialize_manifest_value. `server`, `prism`, `java` and
// `base` are written unconditionally because the reader requires them.
void write_manifest(json::Writer& out, const Manifest& manifest) {
    out.begin_object()
        .member("revision", manifest.revision)
        .member("manifest_urls", manifest.manifest_urls)
        .member("server", manifest.server);
    out.key("prism");
    write_download(out, manifest.prism);
    out.key("java");
    write_download(out, manifest.java);
    out.key("base");
    write_download(out, manifest.base);
    out.key("files");
    write_file_entries(out, manifest.files);
    out.key("addons").begin_array();
    for (const Addon& addon : manifest.addons)
        write_addon(out, addon);
    out.end_array();
    out.key("news").begin_array();
    for (const News& news : manifest.news)
        write_news(out, news);
    out.end_array();
    out.end_object();
}

} // namespace tolvek
