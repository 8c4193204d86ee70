#include "invoke/tolvek_invoke.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The tool in-process, with bodies of the test's making.
ToolRun run_with(const CommandTable& commands, std::vector<std::string_view> args) {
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
        report_progress(progress, "download", "Скачиваю GTNH", 3'000'000, 3'000'000);
        report_progress(progress, "files", "Обновляю mods/a.jar", 2, 40);
        report_progress(progress, "download", "Скачиваю mods/a.jar", 999'999, 999'999);
        report_progress(progress, "done", "Всё готово", 1, 1);
        return Result<std::string>("{}");
    });
    ToolRun run = run_with(commands, {"--readable", "prepare"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "{}\n");
    EXPECT_EQ(run.err, "[manifest] Проверяю обновления…\n"
                       "[download] Скачиваю GTNH  0.0 / 3.0 MB\n"
                       "[download] Скачиваю GTNH  3.0 / 3.0 MB\n"
                       "[files] Обновляю mods/a.jar  2/40\n"
                       "[done] Всё готово  1/1\n");
}

TEST(TolvekInvoke, FailureIsPrintedAsAJsonString) {
    CommandTable commands = page_commands();
    commands.replace_body("open_page", [](const CommandInput& in) -> Result<std::string> {
        return fail("нет \"" + in.text("id") + "\"");
    });
    ToolRun run = run_with(commands, {"open_page", R"({"id":"x"})"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "\"нет \\\"x\\\"\"\n");
    EXPECT_EQ(run.err, "");
}

TEST(TolvekInvoke, ArgumentsDefaultToAnEmptyObject) {
    ToolRun run = run_with(page_commands(), {"open_folder"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, json::quote("invalid args `kind` for command `open_folder`: command "
                                   "open_folder missing required key kind") +
                           "\n");
}

TEST(TolvekInvoke, WrongUseIsExitCodeTwo) {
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
        EXPECT_NE(run.err.find("usage: tolvek-invoke [--readable] COMMAND [ARGS-JSON]\n"), std::string::npos);
    }
}

class TolvekInvokeProcess : public test::TempDirTest {
protected:
    test::ProcessResult invoke(std::vector<std::string> args) {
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
        if (c.exit_code != 2) {
            EXPECT_EQ(result.err, "");
        }
    }
}

} // namespace
} // namespace tolvek
