/*
 * Works out where a resource pack belongs in the player's list and converts that list from and to
 * JSON text. pack_order flattens the manifest through resource_pack_of into one sequence;
 * place_resource_pack takes positions in such a sequence as ranks and compares them with those of
 * the packs already listed. The managed-name functions are a separate path, drawing names from the
 * recorded files instead.
 */
#include "install/resource_packs.h"

#include <algorithm>
#include <unordered_map>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tolvek {

namespace {

constexpr std::string_view k_packs_folder = "resourcepacks/";

} // namespace

std::optional<std::string_view> managed_resource_pack_name(std::string_view path) {
    if (!path.starts_with(k_packs_folder))
        return std::nullopt;
    path.remove_prefix(k_packs_folder.size());
    // A pack in a sub-folder is not one the game lists by name.
    if (path.find('/') != std::string_view::npos)
        return std::nullopt;
    // Still a view into the caller's text, so it must not outlive that text. "resourcepacks/"
    // alone gives an empty name, not nullopt.
    return path;
}

std::vector<std::string> managed_resource_pack_names(const std::map<std::string, Managed>& files) {
    std::vector<std::string> names;
    for (const auto& [key, managed] : files) {
        // Goes by the recorded path, not the map key, so two keys with one path give the name
        // twice.
        if (auto name = managed_resource_pack_name(managed.path))
            names.emplace_back(*name);
    }
    return names;
}

std::set<std::string> managed_resource_packs(const State& state) {
    auto names = managed_resource_pack_names(state.files);
    return {std::make_move_iterator(names.begin()), std::make_move_iterator(names.end())};
}

std::optional<PackOrderEntry> resource_pack_of(std::string_view list_path, bool one_of) {
    std::string path(list_path);
    // Done before the prefix test, so that "resourcepacks\x\a.zip" matches too and gives
    // "x/a.zip".
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!std::string_view(path).starts_with(k_packs_folder))
        return std::nullopt;
    return PackOrderEntry{path.substr(k_packs_folder.size()), one_of};
}

std::vector<PackOrderEntry> pack_order(const Manifest& manifest) {
    std::vector<PackOrderEntry> order;
    for (const auto& file : manifest.files) {
        if (auto entry = resource_pack_of(file.path, false))
            order.push_back(std::move(*entry));
    }
    for (const auto& addon : manifest.addons) {
        for (const auto& file : addon.files) {
            if (auto entry = resource_pack_of(file.path, addon.one_of))
                order.push_back(std::move(*entry));
        }
    }
    return order;
}

void place_resource_pack(std::vector<std::string>& list, const std::string& name,
                         const std::vector<PackOrderEntry>& order) {
    std::unordered_map<std::string_view, std::size_t> ranks;
    // try_emplace keeps the first index of a repeated name. The keys are views into `order`, which
    // stays unchanged during the call.
    for (std::size_t i = 0; i < order.size(); ++i)
        ranks.try_emplace(order[i].name, i);
    auto rank_of = [&ranks](std::string_view text) -> std::optional<std::size_t> {
        auto found = ranks.find(text);
        if (found == ranks.end())
            return std::nullopt;
        return found->second;
    };
    const auto own = rank_of(name);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const auto rank = rank_of(list[k]);
        // With order A, B, C and list [C, A], placing B (rank 1) stops at C (rank 2) and gives [B,
        // C, A]. An unranked name stops at the first ranked entry.
        if (rank && (!own || *rank > *own)) {
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(k), name);
            return;
        }
    }
    if (own) {
        // Runs backwards to find the last lower-ranked entry; k is already the position just
        // behind it. With order A, B, C and list [A, X], placing C skips the unranked X and gives
        // [A, C, X].
        for (std::size_t k = list.size(); k > 0; --k) {
            const auto rank = rank_of(list[k - 1]);
            if (rank && *rank < *own) {
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(k), name);
                return;
            }
        }
        if (order[*own].one_of) {
            list.insert(list.begin(), name);
            return;
        }
    }
    list.push_back(name);
}

std::optional<std::vector<std::string>> parse_resource_packs_value(std::string_view value) {
    auto doc = json::Document::parse(value);
    if (!doc)
        return std::nullopt;
    auto packs = json::read_string_array(doc->root());
    if (!packs)
        return std::nullopt;
    return std::move(*packs);
}

std::string format_resource_packs_value(const std::vector<std::string>& packs) {
    json::Writer out(json::Writer::Style::compact);
    out.begin_array();
    for (const auto& pack : packs)
        out.string(pack);
    out.end_array();
    return out.take();
}

} // namespace tolvek
