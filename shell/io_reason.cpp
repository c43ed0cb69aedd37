// GIO first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "shell/io_reason.h"

#include "catalog/codec.h"
#include "shell/native_path.h"

#include <QString>

#include <cstring>

namespace shell {
namespace {

// Text that ToCp1251 cannot encode comes out as an empty string, not as an error.
std::string Cp1251(const QString& text) { return ToCp1251(text).value_or(std::string()); }

} // namespace

// Codes with a case give a fixed reason and drop systemText; it shows only in the default branch,
// so null or empty text is harmless.
std::string IoReason(int code, const char* systemText)
{
    switch (code) {
    case G_IO_ERROR_NOT_FOUND: return Cp1251(QStringLiteral("файл не найден"));
    case G_IO_ERROR_EXISTS: return Cp1251(QStringLiteral("в папке назначения уже есть файл с этим именем"));
    case G_IO_ERROR_IS_DIRECTORY:
    case G_IO_ERROR_WOULD_RECURSE: return Cp1251(QStringLiteral("на месте файла папка"));
    case G_IO_ERROR_NOT_REGULAR_FILE: return Cp1251(QStringLiteral("это не обычный файл"));
    case G_IO_ERROR_NOT_DIRECTORY: return Cp1251(QStringLiteral("путь ведёт не в папку"));
    case G_IO_ERROR_FILENAME_TOO_LONG: return Cp1251(QStringLiteral("слишком длинное имя"));
    case G_IO_ERROR_INVALID_FILENAME: return Cp1251(QStringLiteral("недопустимое имя файла"));
    case G_IO_ERROR_NO_SPACE: return Cp1251(QStringLiteral("на диске нет места"));
    case G_IO_ERROR_PERMISSION_DENIED: return Cp1251(QStringLiteral("нет доступа"));
    case G_IO_ERROR_READ_ONLY: return Cp1251(QStringLiteral("диск доступен только для чтения"));
    case G_IO_ERROR_BUSY: return Cp1251(QStringLiteral("файл занят"));
    case G_IO_ERROR_NOT_SUPPORTED: return Cp1251(QStringLiteral("файловая система этого не поддерживает"));
    case G_IO_ERROR_CANCELLED: return Cp1251(QStringLiteral("отменено"));
    default:
        // The system's words may hold characters Windows-1251 lacks, hence the lossy conversion:
        // code -1 with "Timeout" gives the general reason followed by " (Timeout)".
        return Cp1251(QStringLiteral("ошибка ввода-вывода")) +
               (systemText && *systemText ? " (" + catalog::Utf8ToCp1251Lossy(systemText) + ")" : std::string());
    }
}

// Error numbers mean something only within their domain: code 1 of G_FILE_ERROR (a directory)
// would otherwise read as G_IO_ERROR_NOT_FOUND, also 1. No case matches -1, so foreign errors keep
// their message. The error must not be null.
std::string IoReason(const GError* error) { return IoReason(error->domain == G_IO_ERROR ? error->code : -1, error->message); }

// ENOSPC, for one, becomes G_IO_ERROR_NO_SPACE and gets its fixed reason.
std::string ErrnoReason(int error) { return IoReason(g_io_error_from_errno(error), std::strerror(error)); }

} // namespace shell
