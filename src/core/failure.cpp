#include "core/failure.h"

namespace tolvek {

namespace {

std::string kind_text(const Error& error) {
    switch (error.kind) {
    case ErrorKind::http_status:
        return "сервер ответил ошибкой " + std::to_string(error.code);
    case ErrorKind::timeout:
        return "сервер не отвечает или провайдер обрывает загрузку";
    case ErrorKind::connection:
        return "нет связи, проверь интернет";
    case ErrorKind::too_large:
        return "список файлов слишком большой";
    case ErrorKind::decoded_too_large:
        return "список файлов слишком большой после распаковки";
    case ErrorKind::disk_full:
        return "на диске не хватает места (нужно около 3 ГБ)";
    case ErrorKind::access_denied:
        return "файл занят, закрой игру и Prism и попробуй ещё раз";
    case ErrorKind::json:
        return "список файлов повреждён";
    case ErrorKind::not_found:
    case ErrorKind::system:
    case ErrorKind::wrong_file:
    case ErrorKind::text:
        return error.text;
    }
    return error.text;
}

} // namespace

std::string user_error_message(const Error& error) {
    return error.context + kind_text(error);
}

std::string failure_text(const Error& error) {
    return error.context.empty() ? error.text : user_error_message(error);
}

} // namespace tolvek
