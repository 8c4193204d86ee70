#pragma once

// get_info: everything the page shows apart from the server's state and a job's progress.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "home/manifest.h"
#include "home/settings.h"
#include "home/state.h"
#include "json/json_writer.h"

namespace tolvek {

// One add-on as the page sees it. Fields in the order of its JSON keys.
struct AddonView {
    std::string id;
    std::string name;
    std::string text;
    std::string kind; // the first folder of its first file's path as listed; "" without files
    std::string group;
    bool one_of = false;
    std::string author;
    std::string page;
    std::string icon;
    std::vector<std::string> images;
    std::uint64_t size = 0; // the sum of its files' sizes
    bool on = false;        // enabled in the settings
    bool installed = false; // every file recorded in the state and present; true without files
    bool operator==(const AddonView&) const = default;
};

// The answer of get_info. Fields in the order of its JSON keys.
struct InfoReply {
    std::string home;
    Settings settings;
    std::uint32_t ram_mb = 0;
    std::uint32_t good_memory = 0;
    std::uint32_t max_memory = 0;
    bool installed = false;
    std::string server;
    std::vector<News> news;
    std::string launcher_version;
    std::vector<AddonView> addons;
    bool operator==(const InfoReply&) const = default;
};

// The view of one add-on, given the enabled ids of the settings and the state's managed files.
AddonView addon_entry_for_info(const Addon& addon, const std::filesystem::path& home,
                               const std::set<std::string>& enabled,
                               const std::map<std::string, Managed>& managed);

// Reads the state, the settings and the cached list of `home` afresh and asks for the installed
// memory. Never fails: each missing or damaged file has its fallback.
InfoReply read_info(const std::filesystem::path& home);

// The `news` and `addons` members' values, written into a reply being built.
void serialize_info_news(const std::vector<News>& news, json::Writer& reply);
void serialize_info_addons(const std::vector<AddonView>& addons, json::Writer& reply);
// The whole answer as one object, keys in field order.
void write_info_reply(json::Writer& reply, const InfoReply& info);

} // namespace tolvek
