#include "core/failure.h"

#include "platform/platform.h"

namespace tolvek {

std::string user_error_message(const Error& error) {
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
    case ErrorKind::system:
        // A failure the program made itself carries code 0 and keeps its own text.
        if (error.code != 0) {
            switch (platform::classify_os_error(error.code)) {
            case platform::OsErrorClass::disk_full:
                return "на диске не хватает места (нужно около 3 ГБ)";
            case platform::OsErrorClass::access_denied:
                return "файл занят, закрой игру и Prism и попробуй ещё раз";
            case platform::OsErrorClass::other:
                break;
            }
        }
        return error.text;
    case ErrorKind::json:
        return "список файлов повреждён";
    case ErrorKind::wrong_file:
    case ErrorKind::text:
        return error.text;
    }
    return error.text;
}

} // namespace tolvek
