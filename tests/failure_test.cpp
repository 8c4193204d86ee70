/*
 * Checks the wording a player gets for a failure. user_error_message() picks the text by the
 * error's kind, failure_text() gives the error's own text, and in_context() puts a prefix before
 * both. The tables compare whole strings, so a change of wording has to be made here as well. Rows
 * built with system_error() cover the step from errno to kind too.
 */
#include "core/failure.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace tolvek {
namespace {

TEST(UserErrorMessage, MapsEachKindInOrder) {
    struct Case {
        std::string name;
        Error error;
        std::string expected;
    };
    // The rows show three treatments. Some kinds get a fixed sentence and lose their technical
    // text; http_status puts the code into the sentence, so 404 gives "ошибкой 404"; wrong_file,
    // text and a system failure such as ENOENT pass their own text through. Two errno values may
    // share one sentence, as ENOSPC and EDQUOT do.
    std::vector<Case> cases = {
        {"rejected status", Error{ErrorKind::http_status, "HTTP status 404 from x", 404},
         "сервер ответил ошибкой 404"},
        {"server error status", Error{ErrorKind::http_status, "HTTP status 503 from x", 503},
         "сервер ответил ошибкой 503"},
        {"time-out", Error{ErrorKind::timeout, "no response within 12000 ms (x)", 0},
         "сервер не отвечает или провайдер обрывает загрузку"},
        {"no connection", Error{ErrorKind::connection, "Couldn't connect to server (x)", 0},
         "нет связи, проверь интернет"},
        {"list too large", Error{ErrorKind::too_large, "answer larger than 67108864 bytes (x)", 0},
         "список файлов слишком большой"},
        {"gzip bomb",
         Error{ErrorKind::decoded_too_large, "answer decodes to more than 67108864 bytes (x)", 0},
         "список файлов слишком большой после распаковки"},
        {"disk full", system_error(ENOSPC), "на диске не хватает места (нужно около 3 ГБ)"},
        {"quota", system_error(EDQUOT), "на диске не хватает места (нужно около 3 ГБ)"},
        {"access denied", system_error(EACCES),
         "файл занят, закрой игру и Prism и попробуй ещё раз"},
        {"file busy", system_error(ETXTBSY), "файл занят, закрой игру и Prism и попробуй ещё раз"},
        {"path not found", system_error(ENOENT), "No such file or directory (os error 2)"},
        {"file-system failure without a code", Error{ErrorKind::system, "bad length", 0},
         "bad length"},
        {"JSON", Error{ErrorKind::json, "missing field `revision`", 0}, "список файлов повреждён"},
        {"wrong file", Error{ErrorKind::wrong_file, "файл на сервере другого размера", 0},
         "файл на сервере другого размера"},
        {"own text", Error{ErrorKind::text, "нет адреса списка", 0}, "нет адреса списка"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as all rows share the same expectation line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user_error_message(c.error), c.expected);
    }
}

// A failure given a context where it happened keeps its kind: the player's text follows the
// context, and so does its own text; without a context its own text is its text.
TEST(UserErrorMessage, PutsTheContextBeforeThePlayersText) {
    // `player` is what user_error_message() must return and `own` what failure_text() must return.
    struct Case {
        std::string name;
        Error error;
        std::string player;
        std::string own;
    };
    // Contexts stack from the inside out: "b: " is added first and "a: " goes before it, giving
    // "a: b: ". Once there is a context, the own text also carries the player's sentence: "HTTP
    // 404" becomes "GTNH: сервер ответил ошибкой 404". Only the last row, without a context, has
    // two different texts.
    std::vector<Case> cases = {
        {"download status", in_context("GTNH: ", Error{ErrorKind::http_status, "HTTP 404", 404}),
         "GTNH: сервер ответил ошибкой 404", "GTNH: сервер ответил ошибкой 404"},
        {"two contexts", in_context("a: ", in_context("b: ", system_error(ENOSPC))),
         "a: b: на диске не хватает места (нужно около 3 ГБ)",
         "a: b: на диске не хватает места (нужно около 3 ГБ)"},
        {"own text", in_context("Java: ", Error{ErrorKind::text, "файл собрался с ошибкой", 0}),
         "Java: файл собрался с ошибкой", "Java: файл собрался с ошибкой"},
        {"no context", system_error(EACCES), "файл занят, закрой игру и Prism и попробуй ещё раз",
         system_error(EACCES).text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user_error_message(c.error), c.player);
        EXPECT_EQ(failure_text(c.error), c.own);
    }
    // Code that branches on the kind must still recognise a full disk after a prefix was added.
    EXPECT_EQ(in_context("x: ", system_error(ENOSPC)).kind, ErrorKind::disk_full);
}

} // namespace
} // namespace tolvek
