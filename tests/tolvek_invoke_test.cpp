/*
 * Checks the invoke tool's contract: the answer on standard output, progress and window requests
 * on error output, and the exit code. Most tests take the command table, replace the bodies they
 * need and call the tool's entry function in-process through run_with, which collects both
 * streams. Where the clock decides which progress lines appear, the tests compare order and
 * required lines instead of the exact text. The last fixture starts the built program as a process
 * and looks at the same three results.
 */
#include "invoke/tolvek_invoke.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

struct ToolRun {
    // No test expects -1, so a result that was not filled in cannot pass for a real exit code.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The tool in-process, with bodies of the test's making.
ToolRun run_with(const CommandTable& commands, std::vector<std::string_view> args) {
    // The context below holds just the executor's address, so the executor has to stay alive until
    // the tool returns. A new one for each run keeps runs apart.
    Executor executor(ExecutorLimits{.idle_timeout = std::chrono::milliseconds(1)});
    std::ostringstream out, err;
    ToolRun run;
    run.exit_code = run_tolvek_invoke(
        args, out, err, DispatchContext{std::make_shared<const CommandTable>(commands), &executor});
    run.out = out.str();
    run.err = err.str();
    return run;
}

TEST(TolvekInvoke, PrintsTheAnswerAndWhatTheWindowWasAskedFor) {
    CommandTable commands = page_commands();
    commands.replace_body("prepare", [](const CommandInput& in) {
        // Without --readable a record is one JSON object per line, and a total of zero is printed
        // like any other number. The readable form leaves the share out for such a record.
        report_progress(in.progress(), "manifest", "Проверяю обновления…", 0, 0);
        report_progress(in.progress(), "done", "Всё готово", 1, 1);
        return Result<std::string>(R"({"ok":true})");
    });
    commands.replace_body("play", [](const CommandInput& in) {
        in.window().minimize();
        in.window().close();
        return Result<std::string>("null");
    });
    ToolRun prepare_run = run_with(commands, {"prepare"});
    EXPECT_EQ(prepare_run.exit_code, 0);
    EXPECT_EQ(prepare_run.out, "{\"ok\":true}\n");
    EXPECT_EQ(prepare_run.err,
              "{\"stage\":\"manifest\",\"text\":\"Проверяю обновления…\",\"done\":0,\"total\":0}\n"
              "{\"stage\":\"done\",\"text\":\"Всё готово\",\"done\":1,\"total\":1}\n");

    // The window requests arrive as lines on error output, in the order of the calls, and leave
    // the JSON answer on standard output unmixed.
    ToolRun play_run = run_with(commands, {"play", "{}"});
    EXPECT_EQ(play_run.exit_code, 0);
    EXPECT_EQ(play_run.out, "null\n");
    EXPECT_EQ(play_run.err, "window: minimize\nwindow: close\n");
}

TEST(TolvekInvoke, ReadableProgressShowsStepsAndShares) {
    CommandTable commands = page_commands();
    commands.replace_body("prepare", [](const CommandInput& in) {
        const ProgressSink& progress = in.progress();
        report_progress(progress, "manifest", "Проверяю обновления…", 0, 0);
        // A new step and a finished share are always shown.
        report_progress(progress, "download", "Скачиваю GTNH", 0, 3'000'000);
        // 3,000,000 bytes are 2.86 MiB, hence the 2.9 expected below both as the share and as the
        // total.
        report_progress(progress, "download", "Скачиваю GTNH", 3'000'000, 3'000'000);
        // Stages other than downloads show their plain counts, here 2/40.
        report_progress(progress, "files", "Обновляю mods/a.jar", 2, 40);
        // Under 1 МБ: not shown.
        report_progress(progress, "download", "Скачиваю mods/a.jar", 1'048'575, 1'048'575);
        report_progress(progress, "done", "Всё готово", 1, 1);
        return Result<std::string>("{}");
    });
    ToolRun run = run_with(commands, {"--readable", "prepare"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "{}\n");
    EXPECT_EQ(run.err, "[manifest] Проверяю обновления…\n"
                       "[download] Скачиваю GTNH  0.0 / 2.9 МБ\n"
                       "[download] Скачиваю GTNH  2.9 / 2.9 МБ\n"
                       "[files] Обновляю mods/a.jar  2/40\n"
                       "[done] Всё готово  1/1\n");
}

// Splits at line feeds. A final line feed adds no empty line, so "a\nb\n" gives two lines and an
// empty text none. Without a final line feed the remainder still counts as a line, as substr
// clamps the oversized length.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Lines within a stage may be held back or not, as the clock goes; what is shown is always in
// order, and holds every line of `needed`.
void expect_shown(const std::vector<std::string>& shown, const std::vector<std::string>& all,
                  const std::vector<std::string>& needed) {
    // `at` moves forward only and steps past each match. With all = {a, b, c}, the shown lines {a,
    // c} pass, but {c, a} fail: after c nothing is left to search. A line shown twice fails the
    // same way unless `all` holds it twice.
    std::size_t at = 0;
    for (const std::string& line : shown) {
        while (at < all.size() && all[at] != line)
            ++at;
        // The assertion returns from this helper alone; the calling test runs on and has to check
        // for itself what it relies on.
        ASSERT_LT(at, all.size()) << "out of order or unknown: " << line;
        ++at;
    }
    for (const std::string& line : needed)
        EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line;
}

TEST(TolvekInvoke, ReadableProgressShowsEachStagesLastRecord) {
    // A first installation's unpacking and file sync, then set_addon's sync, which ends on its
    // last file with no record after it, and a download broken off by a failure.
    CommandTable commands = page_commands();
    commands.replace_body("prepare", [](const CommandInput& in) {
        const ProgressSink& progress = in.progress();
        // The counts stop one short of their total, at 43 of 44 here and 24 of 25 below. The last
        // record of a stage is therefore not a finished share and has to be shown for being the
        // last.
        for (std::uint64_t i = 0; i < 44; ++i)
            report_progress(progress, "unpack", "Распаковываю…", i, 44);
        for (std::uint64_t i = 0; i < 25; ++i)
            report_progress(progress, "files", "Обновляю f" + std::to_string(i), i, 25);
        report_progress(progress, "done", "Всё готово", 1, 1);
        return Result<std::string>("{}");
    });
    commands.replace_body("set_addon", [](const CommandInput& in) {
        // The body returns right after 26 of 27, so no later record can push out one that was held
        // back; the end of the command has to do it.
        for (std::uint64_t i = 0; i < 27; ++i)
            report_progress(in.progress(), "files", "Обновляю f" + std::to_string(i), i, 27);
        return Result<std::string>(R"("on")");
    });
    struct Case {
        std::vector<std::string_view> args;
        std::string out;
        std::vector<std::string> all;
        std::vector<std::string> needed;
    };
    std::vector<Case> cases;
    {
        Case c{{"--readable", "prepare"}, "{}\n", {}, {}};
        for (int i = 0; i < 44; ++i)
            c.all.push_back("[unpack] Распаковываю…  " + std::to_string(i) + "/44");
        for (int i = 0; i < 25; ++i)
            c.all.push_back("[files] Обновляю f" + std::to_string(i) + "  " + std::to_string(i) +
                            "/25");
        c.all.push_back("[done] Всё готово  1/1");
        // The first and last unpack lines (0 and 43), the first and last file lines (44 and 68),
        // and the closing line (69).
        c.needed = {c.all[0], c.all[43], c.all[44], c.all[68], c.all[69]};
        cases.push_back(std::move(c));
    }
    {
        Case c{{"--readable", "set_addon", R"({"id":"x","on":true})"}, "\"on\"\n", {}, {}};
        for (int i = 0; i < 27; ++i)
            c.all.push_back("[files] Обновляю f" + std::to_string(i) + "  " + std::to_string(i) +
                            "/27");
        c.needed = {c.all.front(), c.all.back()};
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        // The first argument is the --readable switch, so the second names the command.
        SCOPED_TRACE(std::string(c.args[1]));
        ToolRun run = run_with(commands, c.args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, c.out);
        const std::vector<std::string> shown = lines_of(run.err);
        expect_shown(shown, c.all, c.needed);
        // back() on an empty vector is undefined, and a failure inside expect_shown would not have
        // stopped the test.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), c.all.back());
    }
}

TEST(TolvekInvoke, ReadableProgressShowsTheLastRecordBeforeAFailure) {
    constexpr std::uint64_t mib = 1 << 20;
    CommandTable commands = page_commands();
    commands.replace_body("prepare", [](const CommandInput& in) -> Result<std::string> {
        // The last record is 1846 of 1943, well short of complete, and the failure follows it at
        // once. The line must appear even though neither a new step nor a full share asks for it.
        for (std::uint64_t done = 0; done <= 1846; done += 2)
            report_progress(in.progress(), "download", "Скачиваю GTNH", done * mib, 1943 * mib);
        return fail("сервер не отвечает или провайдер обрывает загрузку");
    });
    ToolRun run = run_with(commands, {"--readable", "prepare"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "\"сервер не отвечает или провайдер обрывает загрузку\"\n");
    const std::vector<std::string> shown = lines_of(run.err);
    ASSERT_FALSE(shown.empty());
    // Each number is formatted by its own size: 0 keeps its decimal, while 1943 is above 1024 and
    // loses it.
    EXPECT_EQ(shown.front(), "[download] Скачиваю GTNH  0.0 / 1943 МБ");
    EXPECT_EQ(shown.back(), "[download] Скачиваю GTNH  1846 / 1943 МБ");
}

TEST(TolvekInvoke, ReadableDownloadsCountMegabytesAsThePage) {
    // MiB, one decimal up to 1 GiB inclusive and none above, halves rounded up.
    constexpr std::uint64_t mib = 1 << 20;
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        std::string share;
    };
    // 3,774,874 bytes are just over 3.6 MiB. 262,144 bytes are 0.25 MiB, a half at the first
    // decimal, so 0.3. 1024 still has its decimal, 2048 has none, and 2048.5 rounds up to 2049. An
    // empty share stands for a download one byte under 1 MiB, which prints no line.
    const Case cases[] = {
        {0, 3'774'874, "0.0 / 3.6 МБ"},
        {mib, mib, "1.0 / 1.0 МБ"},
        {262'144, 1024 * mib, "0.3 / 1024.0 МБ"},
        {50 * mib, 2048 * mib, "50.0 / 2048 МБ"},
        {2048 * mib + mib / 2, 2048 * mib + mib / 2, "2049 / 2049 МБ"},
        {mib - 1, mib - 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        CommandTable commands = page_commands();
        // Capturing the case by reference works because the run ends within the same loop pass.
        commands.replace_body("prepare", [&](const CommandInput& in) {
            report_progress(in.progress(), "download", "Скачиваю x", c.done, c.total);
            return Result<std::string>("{}");
        });
        ToolRun run = run_with(commands, {"--readable", "prepare"});
        EXPECT_EQ(run.err, c.share.empty() ? "" : "[download] Скачиваю x  " + c.share + "\n");
    }
}

TEST(TolvekInvoke, FailureIsPrintedAsAJsonString) {
    CommandTable commands = page_commands();
    // The quotes around the id force escaping: the message нет "x" has to come out as a valid JSON
    // string. Reading the id back also shows that the argument text reached the body.
    commands.replace_body("open_page", [](const CommandInput& in) -> Result<std::string> {
        return fail("нет \"" + in.text("id") + "\"");
    });
    ToolRun run = run_with(commands, {"open_page", R"({"id":"x"})"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "\"нет \\\"x\\\"\"\n");
    EXPECT_EQ(run.err, "");
}

TEST(TolvekInvoke, ArgumentsDefaultToAnEmptyObject) {
    // A command without argument text gets as far as checking its keys. The result is the
    // command's own failure with code 1, not the usage error with code 2 that malformed text
    // gives.
    ToolRun run = run_with(page_commands(), {"open_folder"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, json::quote("invalid args `kind` for command `open_folder`: command "
                                   "open_folder missing required key kind") +
                           "\n");
}

TEST(TolvekInvoke, WrongUseIsExitCodeTwo) {
    // In order: no command, one argument too many, text that is not JSON, empty text, and text
    // behind a complete value. An empty argument is wrong use, unlike one that is left out.
    const std::vector<std::vector<std::string_view>> cases = {
        {},
        {"get_info", "{}", "{}"},
        {"set_addon", "{id:1}"},
        {"set_addon", ""},
        {"get_info", "{} x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : std::string(args.back()));
        ToolRun run = run_with(page_commands(), args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        // The usage line is searched for rather than compared, so other text may stand beside it.
        EXPECT_NE(run.err.find("usage: tolvek-invoke [--readable] COMMAND [ARGS-JSON]\n"),
                  std::string::npos);
    }
}

class TolvekInvokeProcess : public test::TempDirTest {
protected:
    test::ProcessResult invoke(std::vector<std::string> args) {
        // The program's path goes in front as the command to run. `args` is a copy, so the
        // caller's case stays unchanged.
        args.insert(args.begin(), TOLVEK_INVOKE_PATH);
        return test::run_process(args);
    }
};

TEST_F(TolvekInvokeProcess, AnswersAsThePageWouldSee) {
    test::ScopedEnv home("TOLVEK_HOME", dir().c_str());
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    };
    // Names are matched exactly, including case, and the string "true" is not converted to a
    // boolean. An unknown command is a failure with code 1, whereas broken JSON gives 2 even for a
    // command that exists.
    const Case cases[] = {
        {{"get_infoo"}, 1, "\"Command get_infoo not found\"\n"},
        {{"Get_info", "{}"}, 1, "\"Command Get_info not found\"\n"},
        {{"set_addon", R"({"id":"x","on":"true"})"},
         1,
         json::quote("invalid args `on` for command `set_addon`: invalid type: string \"true\", "
                     "expected a boolean") +
             "\n"},
        {{"server_status"}, 1, "\"no manifest\"\n"},
        {{"get_info", "{"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        test::ProcessResult result = invoke(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);
        // With code 2 the error output carries the usage text, which the in-process test covers;
        // the other cases must leave it empty.
        if (c.exit_code != 2) {
            EXPECT_EQ(result.err, "");
        }
    }
}

} // namespace
} // namespace tolvek
