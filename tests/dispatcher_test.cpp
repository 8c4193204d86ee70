/*
 * Drives page commands from a call to its single answer, through the real command table but with
 * bodies that only record what they were given. A call carries a name, arguments, an optional
 * window and an answer channel; the dispatcher looks up the name and hands the work to an
 * executor. The recording channel writes into a shared log and marks it released when it is
 * destroyed, which is the point where tests may read the answers. Gates and counters hold bodies
 * at known points, so the overlap tests do not depend on timing luck.
 */
#include "commands/dispatcher.h"
#include "commands/progress_reporter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "install/busy_lock.h"
#include "json/json_writer.h"
#include "platform/os_error.h"
#include "support/sync.h"

namespace tolvek {
namespace {

using test::Counter;
using test::Gate;

// A resolution and a rejection with the same text compare as different, because the flag takes
// part in the comparison. The stream operator makes a failed expectation readable.
struct Answer {
    bool resolved = false;
    std::string text; // the JSON of a resolution, the plain text of a rejection

    bool operator==(const Answer&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
        return os << (a.resolved ? "resolve " : "reject ") << a.text;
    }
};

Answer resolved(std::string json) {
    return Answer{true, std::move(json)};
}
Answer rejected(std::string text) {
    return Answer{false, std::move(text)};
}

// Everything one call's answer channel saw, until the dispatcher released it.
struct AnswerLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
    // Set by the channel's destructor and never cleared. Guarded by the mutex, like the answers.
    bool released = false;

    // The answers once the channel has been released, so that none can follow.
    std::vector<Answer> final_answers() {
        std::unique_lock lock(mutex);
        // Waiting for the release and not for the first answer is what lets a test notice a second
        // answer, or none at all. The time limit turns a channel that is never released into a
        // failed test instead of a hang.
        EXPECT_TRUE(changed.wait_for(lock, test::guard_time, [&] { return released; }))
            << "the answer channel was never released";
        return answers;
    }
};

// Shares ownership of the log, so the test can still read it after the dispatcher has destroyed
// the channel.
class RecordingChannel final : public AnswerChannel {
public:
    explicit RecordingChannel(std::shared_ptr<AnswerLog> log) : m_log(std::move(log)) {}
    ~RecordingChannel() override {
        // The flag changes under the mutex, so a waiter cannot miss the wake-up between checking
        // the flag and going to sleep.
        std::lock_guard lock(m_log->mutex);
        m_log->released = true;
        m_log->changed.notify_all();
    }
    void resolve(std::string json) override { add(resolved(std::move(json))); }
    void reject(std::string text) override { add(rejected(std::move(text))); }

private:
    void add(Answer answer) {
        // Nobody is notified here, since readers wait for the release alone.
        std::lock_guard lock(m_log->mutex);
        m_log->answers.push_back(std::move(answer));
    }
    std::shared_ptr<AnswerLog> m_log;
};

// Notes each request in order of arrival. Worker threads write while the test may read, so access
// to the list goes through the mutex.
class RecordingWindow final : public Window {
public:
    // Deliveries whose number (from 1) is in `failing` fail.
    explicit RecordingWindow(std::vector<std::size_t> failing = {})
        : m_failing(std::move(failing)) {}

    Result<void> emit_progress(const Progress& progress) override {
        std::lock_guard lock(m_mutex);
        // Noted before the failure is decided, so a failed delivery appears in the list too. The
        // size after the push is the request's number, counted from 1; minimize and close requests
        // count as well.
        m_requests.push_back(progress_json(progress));
        if (std::find(m_failing.begin(), m_failing.end(), m_requests.size()) != m_failing.end())
            return fail("the page is gone");
        return {};
    }
    void minimize() override { add("minimize"); }
    void close() override { add("close"); }

    std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        // Copied while the lock is held, so the caller can inspect the list without it.
        return m_requests;
    }

private:
    void add(std::string request) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    std::mutex m_mutex;
    std::vector<std::size_t> m_failing;
    std::vector<std::string> m_requests;
};

// Keeps the real rows of the command table and swaps only their bodies. Name matching, argument
// checks, the busy lock and the wording of errors are therefore the ones under test. A test may
// replace a body again before it sends its call.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        // Every body records that it ran and answers its own name, with the arguments it got.
        for (const char* name :
             {"get_info", "server_status", "refresh_list", "open_prism", "prepare", "play"}) {
            // The captured pointer refers to a string literal, so it stays valid after the
            // constructor has returned.
            replace(name, [this, name](const CommandInput&) { return ran(name); });
        }
        replace("set_addon", [this](const CommandInput& in) {
            return ran("set_addon " + in.text("id") + (in.flag("on") ? " on" : " off"));
        });
        replace("save_settings", [this](const CommandInput& in) {
            const Settings& settings = in.settings("settings");
            return ran("save_settings " + std::to_string(settings.memory_mb) + " " +
                       settings.window);
        });
        replace("open_page",
                [this](const CommandInput& in) { return ran("open_page " + in.text("id")); });
        replace("open_folder",
                [this](const CommandInput& in) { return ran("open_folder " + in.text("kind")); });
    }

    // Changes only this fixture's table. Calls already sent keep the copy they were given.
    void replace(std::string_view name, CommandBody body) {
        EXPECT_TRUE(commands.replace_body(name, std::move(body))) << name;
    }

    // Notes the call and returns its text as a JSON string, the form in which a body hands over
    // its value. Bodies run on executor threads, hence the lock.
    Result<std::string> ran(const std::string& what) {
        std::lock_guard lock(m_ran_mutex);
        m_ran.push_back(what);
        return json::quote(what);
    }

    std::vector<std::string> bodies_run() {
        std::lock_guard lock(m_ran_mutex);
        return m_ran;
    }

    struct Sent {
        bool handled = false;
        std::shared_ptr<AnswerLog> log;
    };

    // Returns as soon as the call is handed over, without waiting for its body. `handled` is false
    // if the dispatcher did not take the call, and the log then stays empty.
    Sent send(std::string command, std::variant<std::string, json::Document> args,
              std::shared_ptr<Window> window = nullptr) {
        Sent sent{false, std::make_shared<AnswerLog>()};
        Call call;
        call.command = std::move(command);
        call.args = std::move(args);
        call.window = std::move(window);
        call.answer = std::make_unique<RecordingChannel>(sent.log);
        sent.handled = invoke_handler(
            std::move(call),
            DispatchContext{std::make_shared<const CommandTable>(commands), &executor});
        return sent;
    }

    // The one answer of a handled call.
    Answer answer_of(const std::string& command, std::string args = "{}",
                     std::shared_ptr<Window> window = nullptr) {
        Sent sent = send(command, std::move(args), std::move(window));
        EXPECT_TRUE(sent.handled);
        // Blocks until the channel is released, so the body has already answered by the time this
        // returns. If there was no answer, the count check fails and an empty rejection is
        // returned in its place.
        std::vector<Answer> answers = sent.log->final_answers();
        EXPECT_EQ(answers.size(), 1U);
        return answers.empty() ? Answer{} : answers.front();
    }

    CommandTable commands = page_commands();

private:
    // Declared before the executor and so destroyed after it: bodies that are still running may
    // lock this mutex and append to the list.
    std::mutex m_ran_mutex;
    std::vector<std::string> m_ran;

protected:
    // Last, so that it is destroyed first: its destructor waits for every task.
    Executor executor{ExecutorLimits{.idle_timeout = std::chrono::milliseconds(1)}};
};

TEST_F(DispatcherTest, NamesMustMatchExactly) {
    // Covers wrong case, blanks at either end, one letter too few or too many, and the empty name.
    // The explicit length 9 keeps the zero byte after get_info, which a plain literal would lose.
    const std::string names[] = {
        "Get_info", "GET_INFO",   "get_info ", " get_info",
        "get_inf",  "get_infoo",  "",          std::string("get_info\0", 9),
        "setaddon", "open-folder"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Sent sent = send(name, "{}");
        EXPECT_FALSE(sent.handled);
        // The call is released unanswered: the shell answers it.
        EXPECT_TRUE(sent.log->final_answers().empty());
    }
    // A near miss must not run a neighbouring command.
    EXPECT_TRUE(bodies_run().empty());
    EXPECT_EQ(command_not_found_text("get_infoo"), "Command get_infoo not found");
    EXPECT_EQ(command_not_found_text("get_info "), "Command get_info  not found");
}

TEST_F(DispatcherTest, EachNameRunsItsBodyWithItsArguments) {
    struct Case {
        std::string command;
        std::string args;
        std::string body;
    };
    const Case cases[] = {
        {"get_info", "{}", "get_info"},
        {"server_status", "{}", "server_status"},
        {"refresh_list", "{}", "refresh_list"},
        {"prepare", "{}", "prepare"},
        {"play", "{}", "play"},
        {"set_addon", R"({"on":false,"id":"jei","extra":1})", "set_addon jei off"},
        {"set_addon", R"({"id":"a\u00e9","on":true})", "set_addon a\xC3\xA9 on"},
        {"save_settings", R"({"settings":{"memory_mb":6144,"window":"full"}})",
         "save_settings 6144 full"},
        {"open_page", R"({"id":"ae2"})", "open_page ae2"},
        {"open_prism", "{}", "open_prism"},
        {"open_folder", R"({"kind":"mods"})", "open_folder mods"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(answer_of(c.command, c.args), resolved(json::quote(c.body)));
    }
}

// The arguments may also be an already parsed document instead of text; both forms must lead to
// the same answer.
TEST_F(DispatcherTest, ArgumentsMayComeParsed) {
    auto doc = json::Document::parse(R"({"id":"x","on":true})");
    ASSERT_TRUE(doc);
    Sent sent = send("set_addon", std::move(*doc));
    ASSERT_TRUE(sent.handled);
    EXPECT_EQ(sent.log->final_answers(),
              std::vector<Answer>{resolved(json::quote("set_addon x on"))});
}

TEST_F(DispatcherTest, BadArgumentsAreRefusedBeforeTheBodyRuns) {
    struct Case {
        std::string command;
        std::string args;
        std::string error;
    };
    // Keys are checked one after another and the first failure is the answer: {"on":"true"} for
    // set_addon complains about the missing id, not about the wrong type of on. Key names are
    // case-sensitive. Arguments that are not an object count as an object without the key, and
    // inside settings a repeated field is an error.
    const Case cases[] = {
        {"set_addon", R"({"id":"x","on":"true"})",
         "invalid args `on` for command `set_addon`: invalid type: string \"true\", expected a "
         "boolean"},
        {"set_addon", "{}",
         "invalid args `id` for command `set_addon`: command set_addon missing required key id"},
        {"set_addon", R"({"on":"true"})",
         "invalid args `id` for command `set_addon`: command set_addon missing required key id"},
        {"set_addon", R"({"id":"x"})",
         "invalid args `on` for command `set_addon`: command set_addon missing required key on"},
        {"set_addon", R"({"ID":"x","On":true})",
         "invalid args `id` for command `set_addon`: command set_addon missing required key id"},
        {"set_addon", R"({"id":null,"on":true})",
         "invalid args `id` for command `set_addon`: invalid type: null, expected a string"},
        {"set_addon", R"({"id":"x","on":1})",
         "invalid args `on` for command `set_addon`: invalid type: integer `1`, expected a "
         "boolean"},
        {"open_folder", "{}",
         "invalid args `kind` for command `open_folder`: command open_folder missing required "
         "key kind"},
        {"open_folder", R"(["kind"])",
         "invalid args `kind` for command `open_folder`: command open_folder missing required "
         "key kind"},
        {"open_folder", R"("kind")",
         "invalid args `kind` for command `open_folder`: command open_folder missing required "
         "key kind"},
        {"open_folder", "null",
         "invalid args `kind` for command `open_folder`: command open_folder missing required "
         "key kind"},
        {"open_page", R"({"id":5})",
         "invalid args `id` for command `open_page`: invalid type: integer `5`, expected a "
         "string"},
        {"save_settings", "{}",
         "invalid args `settings` for command `save_settings`: command save_settings missing "
         "required key settings"},
        {"save_settings", R"({"settings":"x"})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"x\", "
         "expected struct Settings"},
        {"save_settings", R"({"settings":{"memory_mb":"8192"}})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"8192\", "
         "expected u32"},
        {"save_settings", R"({"settings":{"window":"","window":"full"}})",
         "invalid args `settings` for command `save_settings`: duplicate field `window`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(answer_of(c.command, c.args), rejected(c.error));
    }
    // This holds after all the cases together: not one of the refused calls reached its body.
    EXPECT_TRUE(bodies_run().empty());
}

TEST_F(DispatcherTest, ArgumentTextThatIsNotJsonFailsTheFirstKey) {
    // The parser's own message is fetched first, so this test fixes only the text in front of it.
    auto parse_error = json::Document::parse("{id");
    ASSERT_FALSE(parse_error);
    EXPECT_EQ(answer_of("open_page", "{id"),
              rejected("invalid args `id` for command `open_page`: " + parse_error.error().text));
    EXPECT_TRUE(bodies_run().empty());
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsIgnoreWhatIsPassed) {
    // Even text that is not JSON is accepted, so arguments are parsed only when a command asks for
    // a key.
    for (std::string args : {R"({"id":5,"kind":null})", "[1,2]", "not json"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(answer_of("get_info", args), resolved(json::quote("get_info")));
        EXPECT_EQ(answer_of("prepare", args), resolved(json::quote("prepare")));
    }
}

TEST_F(DispatcherTest, BodyFailureTextIsTheRejection) {
    // A failure with a system error code still keeps the text that the body gave it.
    replace("open_prism", [](const CommandInput&) -> Result<std::string> {
        return fail(ErrorKind::system, "Не удалось открыть Prism: No such file", 2);
    });
    replace("get_info",
            [](const CommandInput&) -> Result<std::string> { return std::string("null"); });
    EXPECT_EQ(answer_of("open_prism"), rejected("Не удалось открыть Prism: No such file"));
    // The body's value is passed on as JSON exactly as returned; "null" is not quoted again.
    EXPECT_EQ(answer_of("get_info"), resolved("null"));
}

TEST_F(DispatcherTest, EachRowWordsItsFailures) {
    // The same full-disk error is given to several commands, so any difference between the answers
    // comes from their table rows.
    for (const char* name : {"get_info", "server_status", "refresh_list", "prepare", "play",
                             "save_settings", "open_prism"}) {
        replace(name, [](const CommandInput&) -> Result<std::string> {
            return tl::unexpected(system_error(ENOSPC));
        });
    }
    // The two commands that install files translate the error code into a message for the player,
    // while the others answer with the error's own text.
    const std::string disk_full = "на диске не хватает места (нужно около 3 ГБ)";
    const std::string own = system_error(ENOSPC).text;
    EXPECT_EQ(answer_of("prepare"), rejected(disk_full));
    EXPECT_EQ(answer_of("play"), rejected(disk_full));
    for (const char* name : {"get_info", "server_status", "refresh_list", "open_prism"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(answer_of(name), rejected(own));
    }
    // An empty settings object is accepted as an argument, so this call gets as far as the failing
    // body.
    EXPECT_EQ(answer_of("save_settings", R"({"settings":{}})"), rejected(own));
}

TEST_F(DispatcherTest, PrepareAndSetAddonAnswerBusyWhileAnotherJobRuns) {
    {
        // The test itself plays the other job. The inner scope ends its hold before the last two
        // checks.
        auto held = try_begin_download();
        ASSERT_TRUE(held);
        EXPECT_EQ(answer_of("prepare"), rejected("Дождись конца текущей загрузки."));
        EXPECT_EQ(answer_of("set_addon", R"({"id":"x","on":true})"),
                  rejected("Дождись конца текущей загрузки."));
        // A refused argument is answered before the lock is asked for.
        EXPECT_EQ(answer_of("set_addon", R"({"id":"x"})"),
                  rejected("invalid args `on` for command `set_addon`: command set_addon missing "
                           "required key on"));
        // Starting the game does not ask for the lock at this level, so its body runs even now.
        // The list confirms that the refused commands never reached theirs.
        EXPECT_EQ(answer_of("play"), resolved(json::quote("play")));
        EXPECT_EQ(bodies_run(), std::vector<std::string>{"play"});
    }
    // The lock is held only while a body runs: it is free again afterwards.
    EXPECT_EQ(answer_of("prepare"), resolved(json::quote("prepare")));
    // Taking the lock succeeds only if the prepare call above has given it back. The temporary
    // guard frees it again at the end of the statement.
    EXPECT_TRUE(try_begin_download());
}

// An exception that escaped on a worker thread would end the whole process, so it has to become a
// rejection. An ordinary exception answers with its own message, and a failed allocation with the
// text of system error 12.
TEST_F(DispatcherTest, ThrowingBodyIsStillAnsweredOnce) {
    replace("refresh_list",
            [](const CommandInput&) -> Result<std::string> { throw std::runtime_error("boom"); });
    EXPECT_EQ(answer_of("refresh_list"), rejected("boom"));
    replace("prepare", [](const CommandInput&) -> Result<std::string> { throw std::bad_alloc(); });
    EXPECT_EQ(answer_of("prepare"), rejected("Cannot allocate memory (os error 12)"));
    // The worker survived: the next call is served.
    EXPECT_EQ(answer_of("get_info"), resolved(json::quote("get_info")));
}

// Shows that a blocked job does not hold up other commands: prepare stays inside its body until
// the gate opens, while two short commands are answered in full.
TEST_F(DispatcherTest, ShortCommandAnswersWhileALongOneRuns) {
    Gate release;
    Counter entered;
    replace("prepare", [&](const CommandInput&) -> Result<std::string> {
        entered.add();
        release.wait();
        return std::string("{}");
    });
    Sent prepare = send("prepare", "{}");
    ASSERT_TRUE(prepare.handled);
    // Without this wait the short commands could finish before prepare had started, and the test
    // would prove nothing.
    ASSERT_TRUE(entered.wait_for(1));

    EXPECT_EQ(answer_of("get_info"), resolved(json::quote("get_info")));
    EXPECT_EQ(answer_of("server_status"), resolved(json::quote("server_status")));

    release.open();
    // Also keeps the gate and the counter alive until the body, which uses them by reference, has
    // returned its value.
    EXPECT_EQ(prepare.log->final_answers(), std::vector<Answer>{resolved("{}")});
}

TEST_F(DispatcherTest, OverlappingCallsEachGetTheirOwnAnswer) {
    // Both bodies run at once: each waits until the other has entered.
    Counter entered;
    replace("server_status", [&](const CommandInput&) -> Result<std::string> {
        entered.add();
        // If calls ran one after another, the first would never see a second entry. The wait would
        // then run out and the call be rejected, not hang.
        if (!entered.wait_for(2))
            return fail("not concurrent");
        // Gives each call a different number, so an answer sent to the wrong channel, or to both,
        // would be noticed.
        static std::atomic<int> next{0};
        return std::to_string(++next);
    });
    Sent first = send("server_status", "{}");
    Sent second = send("server_status", "{}");
    auto a = first.log->final_answers();
    auto b = second.log->final_answers();
    ASSERT_EQ(a.size(), 1U);
    ASSERT_EQ(b.size(), 1U);
    EXPECT_TRUE(a[0].resolved);
    EXPECT_TRUE(b[0].resolved);
    EXPECT_NE(a[0].text, b[0].text);
}

// Keeping a window pointer for the length of a job would keep the window object alive too. This
// checks which commands do so while their bodies are held at a gate.
TEST_F(DispatcherTest, WindowIsHeldOnlyByCommandsThatUseIt) {
    Gate release;
    Counter entered;
    replace("get_info", [&](const CommandInput&) -> Result<std::string> {
        entered.add();
        release.wait();
        return std::string("1");
    });
    replace("prepare", [&](const CommandInput&) -> Result<std::string> {
        entered.add();
        release.wait();
        return std::string("2");
    });
    auto info_window = std::make_shared<RecordingWindow>();
    auto prepare_window = std::make_shared<RecordingWindow>();
    // Weak pointers observe the windows without owning them. The strong ones are moved into the
    // calls, since a reference left in the test would keep the windows from expiring.
    std::weak_ptr<Window> info_watch = info_window, prepare_watch = prepare_window;
    Sent info = send("get_info", "{}", std::move(info_window));
    Sent prepare = send("prepare", "{}", std::move(prepare_window));
    // Both bodies are now running and cannot finish, so the next two checks see the state in the
    // middle of a call.
    ASSERT_TRUE(entered.wait_for(2));

    EXPECT_TRUE(info_watch.expired());
    EXPECT_FALSE(prepare_watch.expired());
    release.open();
    EXPECT_EQ(info.log->final_answers(), std::vector<Answer>{resolved("1")});
    EXPECT_EQ(prepare.log->final_answers(), std::vector<Answer>{resolved("2")});
    // The answer may arrive slightly before the task lets go of its window, so this polls for the
    // release instead of checking once.
    EXPECT_TRUE(test::eventually([&] { return prepare_watch.expired(); }));
}

// Progress is a courtesy to the page: losing one report must neither end the job nor stop later
// reports.
TEST_F(DispatcherTest, FailedProgressDeliveryDoesNotStopTheJob) {
    replace("set_addon", [](const CommandInput& in) {
        report_progress(in.progress(), "files", "Обновляю mods/a.jar", 0, 2);
        report_progress(in.progress(), "files", "Обновляю mods/b.jar", 1, 2);
        report_progress(in.progress(), "download", "Скачиваю b", 7, 9);
        return Result<std::string>(json::quote("готово"));
    });
    // Makes delivery number 2 fail. All three reports are still expected in the list, because the
    // window notes a request before it fails it.
    auto window = std::make_shared<RecordingWindow>(std::vector<std::size_t>{2});
    EXPECT_EQ(answer_of("set_addon", R"({"id":"x","on":true})", window),
              resolved(json::quote("готово")));
    EXPECT_EQ(window->requests(),
              (std::vector<std::string>{
                  R"({"stage":"files","text":"Обновляю mods/a.jar","done":0,"total":2})",
                  R"({"stage":"files","text":"Обновляю mods/b.jar","done":1,"total":2})",
                  R"({"stage":"download","text":"Скачиваю b","done":7,"total":9})"}));
}

// The body reaches the window that came with the call, and its request is already noted when the
// answer is read.
TEST_F(DispatcherTest, PlayGetsTheCallingWindow) {
    replace("play", [](const CommandInput& in) {
        in.window().minimize();
        return Result<std::string>("null");
    });
    auto window = std::make_shared<RecordingWindow>();
    EXPECT_EQ(answer_of("play", "{}", window), resolved("null"));
    EXPECT_EQ(window->requests(), std::vector<std::string>{"minimize"});
}

// These calls carry a null window. The body may still report progress or ask for a close; the
// requests go nowhere and the command is answered as usual, so bodies need no null check of their
// own.
TEST_F(DispatcherTest, MissingWindowDropsRequests) {
    replace("prepare", [](const CommandInput& in) {
        report_progress(in.progress(), "done", "Всё готово", 1, 1);
        return Result<std::string>("{}");
    });
    replace("play", [](const CommandInput& in) {
        in.window().close();
        return Result<std::string>("null");
    });
    EXPECT_EQ(answer_of("prepare"), resolved("{}"));
    EXPECT_EQ(answer_of("play"), resolved("null"));
}

} // namespace
} // namespace tolvek
