#include "invoke/tolvek_invoke.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "commands/progress_reporter.h"
#include "json/json_writer.h"

namespace tolvek {

namespace {

constexpr std::string_view usage_text = "usage: tolvek-invoke COMMAND [ARGS-JSON]\n";

// The calling window of the tool: its requests become lines on the error stream.
class StreamWindow final : public Window {
public:
    explicit StreamWindow(std::ostream& err) : m_err(err) {}

    Result<void> emit_progress(const Progress& progress) override {
        write_line(progress_json(progress));
        return {};
    }
    void minimize() override { write_line("window: minimize"); }
    void close() override { write_line("window: close"); }

private:
    void write_line(std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_err << line << '\n' << std::flush;
    }

    std::mutex m_mutex;
    std::ostream& m_err;
};

// Where the worker leaves the answer for the waiting main thread.
struct Outcome {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Result<std::string>> answer;

    void set(Result<std::string> result) {
        std::lock_guard lock(mutex);
        if (!answer)
            answer = std::move(result);
        answered.notify_all();
    }

    Result<std::string> wait() {
        std::unique_lock lock(mutex);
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

int run_tolvek_invoke(std::span<const std::string_view> args, std::ostream& out,
                      std::ostream& err, const DispatchContext& context) {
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
    call.window = std::make_shared<StreamWindow>(err);
    call.answer = std::make_unique<OutcomeChannel>(outcome);

    std::string command = call.command;
    if (!invoke_handler(std::move(call), context)) {
        out << json::quote(command_not_found_text(command)) << '\n' << std::flush;
        return 1;
    }
    Result<std::string> answer = outcome->wait();
    if (!answer) {
        out << json::quote(answer.error().text) << '\n' << std::flush;
        return 1;
    }
    out << *answer << '\n' << std::flush;
    return 0;
}

} // namespace tolvek
