#include "home/state_saver.h"

#include "files/file_io.h"
#include "files/json_file.h"
#include "home/home.h"
#include "home/list_path.h"
#include "json/json_writer.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto flush_every = std::chrono::seconds(1);
// What state_json() puts after the last record of a non-empty "files".
constexpr std::string_view closing = "\n  }\n}";

// One record as state_json() writes it after an earlier one.
std::string record_text(const std::string& key, const Managed& managed) {
    return ",\n    " + json::quote(key) + ": {\n      \"path\": " + json::quote(managed.path) +
           ",\n      \"sha256\": " + json::quote(managed.sha256) + "\n    }";
}

} // namespace

StateSaver::StateSaver(fs::path home)
    : m_json(state_path(home)), m_bak(json_bak_path(state_path(home))), m_last_flush(Clock::now()) {
}

StateSaver::~StateSaver() {
    (void)finish();
}

Result<void> StateSaver::save(const State& state) {
    return save_whole(state);
}

Result<void> StateSaver::record_managed_file(const FileEntry& entry, State& state) {
    std::string key = list_path_key(entry.path);
    Managed managed = managed_record_of(entry);
    auto [at, added] = state.files.insert_or_assign(key, managed);
    if (added && state.files.size() >= 2 && m_json_end != std::string::npos) {
        TRY_VOID(append(key, managed));
        // A key before others already in the file leaves the file out of key order.
        if (std::next(at) != state.files.end())
            m_out_of_order = true;
        return {};
    }
    return save_whole(state);
}

Result<void> StateSaver::save_whole(const State& state) {
    std::string text = state_json(state);
    m_json_end = std::string::npos;
    m_bak_end = std::string::npos;
    m_body.clear();
    // The safe write puts other files in both places: appends open them again.
    m_json_file.reset();
    m_bak_file.reset();
    TRY_VOID(safe_json_write(m_json, text));
    m_out_of_order = false;
    // Appends not flushed yet are flushed still: a text equal to the file's is not written (nor
    // flushed) by the safe write.
    if (!state.files.empty() && text.ends_with(closing)) {
        text.resize(text.size() - closing.size());
        m_body = std::move(text);
        m_json_end = m_body.size();
    }
    return {};
}

Result<void> StateSaver::append(const std::string& key, const Managed& managed) {
    // Whatever fails from here on leaves the texts unknown, and the next save whole.
    std::size_t json_end = m_json_end;
    std::size_t bak_end = m_bak_end;
    m_json_end = std::string::npos;
    m_bak_end = std::string::npos;
    platform::WritableFile& json = *TRY(opened(m_json_file, m_json));
    platform::WritableFile& bak = *TRY(opened(m_bak_file, m_bak));

    // The backup first: while state.json is being extended, the backup holds its text.
    if (bak_end != json_end) {
        bool known = bak_end != std::string::npos;
        std::size_t from = known ? bak_end : 0;
        std::string tail = m_body.substr(from, json_end - from);
        tail += closing;
        TRY_VOID(bak.write_at(from, tail));
        // A backup of another text may have been longer: it keeps no bytes beyond this one.
        if (!known)
            TRY_VOID(bak.cut(json_end + closing.size()));
    }
    m_body += record_text(key, managed);
    std::string tail = m_body.substr(json_end);
    tail += closing;
    TRY_VOID(json.write_at(json_end, tail));
    m_json_end = m_body.size();
    m_bak_end = json_end;
    m_unflushed = true;
    if (Clock::now() - m_last_flush >= flush_every)
        TRY_VOID(flush_now());
    return {};
}

Result<platform::WritableFile*> StateSaver::opened(std::optional<platform::WritableFile>& file,
                                                   const fs::path& path) {
    if (!file)
        file = TRY(platform::WritableFile::open(path));
    return &*file;
}

Result<void> StateSaver::flush_now() {
    m_last_flush = Clock::now();
    m_unflushed = false;
    if (m_bak_file)
        TRY_VOID(m_bak_file->sync());
    else
        TRY_VOID(platform::sync_file(m_bak));
    if (m_json_file)
        return m_json_file->sync();
    return platform::sync_file(m_json);
}

Result<void> StateSaver::settle(const State& state) {
    // Only records appended out of key order make the text differ from the whole save.
    if (!m_out_of_order)
        return {};
    return save_whole(state);
}

Result<void> StateSaver::finish() {
    if (!m_unflushed)
        return {};
    return flush_now();
}

} // namespace tolvek
