#include "commands/get_info.h"

#include <algorithm>
#include <future>
#include <new>
#include <system_error>

#include "build_config.h"
#include "commands/commands.h"
#include "core/utf8.h"
#include "files/file_io.h"
#include "home/home.h"
#include "home/list_path.h"
#include "platform/platform.h"

namespace tolvek {

namespace {

// The installed memory in MiB as a 32-bit number; nothing when the system cannot tell.
std::optional<std::uint32_t> installed_memory_mb() {
    const auto kib = platform::installed_memory_kib();
    if (!kib)
        return std::nullopt;
    // Rounds down to whole MiB: 16303424 KiB gives 15921, and the remaining 320 KiB are dropped.
    return static_cast<std::uint32_t>(*kib / 1024);
}

std::string addon_kind(const Addon& addon) {
    if (addon.files.empty())
        return {};
    const std::string& path = addon.files.front().path;
    // Either slash ends the folder name: "mods/a.jar" gives "mods". Without a slash the search
    // gives npos, and substr then returns the whole path.
    return path.substr(0, path.find_first_of("/\\"));
}

} // namespace

namespace {

AddonView view_of(const Addon& addon, const std::set<std::string>& enabled, bool installed) {
    AddonView view;
    view.id = addon.id;
    view.name = addon.name;
    view.text = addon.text;
    view.kind = addon_kind(addon);
    view.group = addon.group;
    view.one_of = addon.one_of;
    view.author = addon.author;
    view.page = addon.page;
    view.icon = addon.icon;
    view.images = addon.images;
    for (const FileEntry& file : addon.files)
        view.size += file.source.size;
    view.on = enabled.contains(addon.id);
    view.installed = installed;
    return view;
}

} // namespace

AddonView addon_entry_for_info(const Addon& addon, const std::filesystem::path& home,
                               const std::set<std::string>& enabled,
                               const std::map<std::string, Managed>& managed) {
    return view_of(addon, enabled, addon_files_present(home, addon.files, managed));
}

InfoReply read_info(const std::filesystem::path& home) {
    InfoReply info;
    // The reply is JSON text: a folder name that is not UTF-8 is shown with replacement marks.
    info.home = to_utf8_lossy(home.string());
    info.settings = load_settings(home);
    // Each value asks the system afresh, as a separate question.
    info.ram_mb = installed_memory_mb().value_or(0);
    info.good_memory = good_memory_mb(platform::installed_memory_kib());
    info.max_memory = memory_ceiling_mb(platform::installed_memory_kib());
    info.launcher_version = build::launcher_version;
    // The list's own files play no part in the answer; they are checked but not kept. Of the
    // state the answer needs only whether it is ready and which of the add-ons' files it
    // records, so its records are checked but not kept either. The two are read at once, the
    // state on a thread of its own.
    std::future<StateKeys> state_keys;
    try {
        state_keys = std::async(std::launch::async, [&home] { return load_state_keys(home); });
    } catch (const std::system_error&) {
        // Read after the list instead.
    }
    std::optional<Manifest> manifest;
    try {
        manifest = load_cached_manifest(home, ListedFiles::check_only);
    } catch (const std::bad_alloc&) {
        // A list too large for the memory left is shown as no list.
        manifest.reset();
    }
    const StateKeys state = state_keys.valid() ? state_keys.get() : load_state_keys(home);
    const bool pack_present = path_exists(instance_pack_path(home));
    info.installed = state.ready() && pack_present;
    if (!manifest)
        return info;
    try {
        info.server = std::move(manifest->server);
        info.news = std::move(manifest->news);
        info.addons.reserve(manifest->addons.size());
        for (const Addon& addon : manifest->addons) {
            const bool installed = addon_files_present(home, addon.files, [&](std::size_t i) {
                return state.records(list_path_key(addon.files[i].path));
            });
            info.addons.push_back(view_of(addon, info.settings.addons, installed));
        }
    } catch (const std::bad_alloc&) {
        info.server.clear();
        info.news = {};
        info.addons = {};
    }
    return info;
}

void serialize_info_news(const std::vector<News>& news, json::Writer& reply) {
    reply.begin_array();
    for (const News& item : news)
        write_news(reply, item);
    reply.end_array();
}

void serialize_info_addons(const std::vector<AddonView>& addons, json::Writer& reply) {
    reply.begin_array();
    for (const AddonView& view : addons) {
        reply.begin_object()
            .member("id", view.id)
            .member("name", view.name)
            .member("text", view.text)
            .member("kind", view.kind)
            .member("group", view.group)
            .member("one_of", view.one_of)
            .member("author", view.author)
            .member("page", view.page)
            .member("icon", view.icon)
            .member("images", view.images)
            .member("size", view.size)
            .member("on", view.on)
            .member("installed", view.installed)
            .end_object();
    }
    reply.end_array();
}

void write_info_reply(json::Writer& reply, const InfoReply& info) {
    // Each key() is followed at once by the serializer of its value; another member in between
    // would break the object.
    reply.begin_object().member("home", info.home).key("settings");
    serialize_settings_compact(info.settings, reply);
    reply.member("ram_mb", std::uint64_t{info.ram_mb})
        .member("good_memory", std::uint64_t{info.good_memory})
        .member("max_memory", std::uint64_t{info.max_memory})
        .member("installed", info.installed)
        .member("server", info.server)
        .key("news");
    serialize_info_news(info.news, reply);
    reply.member("launcher_version", info.launcher_version).key("addons");
    serialize_info_addons(info.addons, reply);
    reply.end_object();
}

Result<std::string> get_info() {
    json::Writer reply;
    write_info_reply(reply, read_info(home_dir()));
    return reply.take();
}

} // namespace tolvek
