#include "invoke/tolvek_invoke.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "commands/progress_reporter.h"
#include "json/json_writer.h"

namespace tolvek {

namespace {

constexpr std::string_view usage_text = "usage: tolvek-invoke [--readable] COMMAND [ARGS-JSON]\n";

enum class ProgressStyle { json, readable };

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

// Bytes in МБ as the page writes them: MiB with one decimal, none above 1 GiB, rounded half up.
std::string mb_text(std::uint64_t bytes) {
    const std::uint64_t whole = bytes / mebibyte;
    const std::uint64_t rest = bytes % mebibyte;
    char text[32];
    if (bytes > 1024 * mebibyte) {
        std::snprintf(text, sizeof text, "%llu",
                      static_cast<unsigned long long>(whole + (rest >= mebibyte / 2 ? 1 : 0)));
    } else {
        const std::uint64_t tenths = whole * 10 + (rest * 10 + mebibyte / 2) / mebibyte;
        std::snprintf(text, sizeof text, "%llu.%llu", static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
    }
    return text;
}

// "12.3 / 456.7 МБ" for bytes, "12/34" for counts; nothing for a step without a share.
std::string progress_share(const Progress& progress) {
    if (progress.total == 0)
        return {};
    if (progress.stage == "download")
        return mb_text(progress.done) + " / " + mb_text(progress.total) + " МБ";
    return std::to_string(progress.done) + "/" + std::to_string(progress.total);
}

std::string readable_line(const Progress& progress) {
    std::string line = "[" + progress.stage + "] " + progress.text;
    if (auto share = progress_share(progress); !share.empty())
        line += "  " + share;
    return line;
}

// The calling window of the tool: its requests become lines on the error stream.
class StreamWindow final : public Window {
public:
    StreamWindow(std::ostream& err, ProgressStyle style) : m_err(err), m_style(style) {}

    Result<void> emit_progress(const Progress& progress) override {
        if (m_style == ProgressStyle::json) {
            write_line(progress_json(progress));
            return {};
        }
        // A download under a megabyte has nothing to show in МБ: the file's own line said it.
        if (progress.stage == "download" && progress.total < mebibyte)
            return {};
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        // A new stage and a finished download always show; within a stage (one file after
        // another, a download going on) a line at most twice a second. A record held back is
        // shown once its stage ends, so that each stage's last line is the one it ended on.
        const bool new_stage = progress.stage != m_last_stage;
        const bool finished = progress.stage == "download" && progress.done == progress.total;
        std::string line = readable_line(progress);
        if (new_stage)
            show_held();
        if (new_stage || finished || now - m_last_line >= std::chrono::milliseconds(500)) {
            show(std::move(line));
            m_last_line = now;
            m_last_stage = progress.stage;
        } else {
            m_held = std::move(line);
        }
        return {};
    }
    void minimize() override { write_line("window: minimize"); }
    void close() override { write_line("window: close"); }

    // The command has answered: the last record it held back is shown before the answer.
    void finish() {
        std::lock_guard lock(m_mutex);
        show_held();
    }

private:
    void write_line(std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_err << line << '\n' << std::flush;
    }

    void show(std::string line) {
        m_held.reset();
        if (line == m_last_line_text)
            return;
        m_err << line << '\n' << std::flush;
        m_last_line_text = std::move(line);
    }

    void show_held() {
        if (m_held)
            show(std::move(*m_held));
    }

    std::mutex m_mutex;
    std::ostream& m_err;
    ProgressStyle m_style;
    std::string m_last_stage;
    std::string m_last_line_text;
    std::optional<std::string> m_held;
    std::chrono::steady_clock::time_point m_last_line{};
};

// Where the worker leaves the answer for the waiting main thread.
struct Outcome {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Result<std::string>> answer;

    void set(Result<std::string> result) {
        std::lock_guard lock(mutex);
        // The first answer wins; a later one is dropped, even after wait has moved the value out,
        // because the optional stays engaged.
        if (!answer)
            answer = std::move(result);
        answered.notify_all();
    }

    Result<std::string> wait() {
        std::unique_lock lock(mutex);
        // The predicate covers an answer set before the wait began, and spurious wakeups. The
        // value is then moved out, so wait may be called only once.
        answered.wait(lock, [&] { return answer.has_value(); });
        return std::move(*answer);
    }
};

class OutcomeChannel final : public AnswerChannel {
public:
    explicit OutcomeChannel(std::shared_ptr<Outcome> outcome) : m_outcome(std::move(outcome)) {}
    void resolve(std::string json) override { m_outcome->set(std::move(json)); }
    void reject(std::string text) override { m_outcome->set(fail(std::move(text))); }

private:
    std::shared_ptr<Outcome> m_outcome;
};

} // namespace

int run_tolvek_invoke(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                      const DispatchContext& context) {
    ProgressStyle style = ProgressStyle::json;
    if (!args.empty() && args.front() == "--readable") {
        style = ProgressStyle::readable;
        args = args.subspan(1);
    }
    if (args.empty() || args.size() > 2) {
        err << usage_text;
        return 2;
    }
    Call call;
    call.command = std::string(args[0]);
    if (args.size() == 2) {
        Result<json::Document> parsed = json::Document::parse(args[1]);
        if (!parsed) {
            err << "tolvek-invoke: ARGS-JSON is not JSON: " << parsed.error().text << '\n'
                << usage_text;
            return 2;
        }
        call.args = std::move(*parsed);
    }
    auto outcome = std::make_shared<Outcome>();
    auto window = std::make_shared<StreamWindow>(err, style);
    call.window = window;
    call.answer = std::make_unique<OutcomeChannel>(outcome);

    std::string command = call.command;
    if (!invoke_handler(std::move(call), context)) {
        out << json::quote(command_not_found_text(command)) << '\n' << std::flush;
        return 1;
    }
    Result<std::string> answer = outcome->wait();
    window->finish();
    if (!answer) {
        out << json::quote(answer.error().text) << '\n' << std::flush;
        return 1;
    }
    out << *answer << '\n' << std::flush;
    return 0;
}

} // namespace tolvek
