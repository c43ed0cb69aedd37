#include "dialogs/typed_text.h"

#include "catalog/codec.h"
#include "shell/native_path.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace typed_text {
namespace {

QString Quoted(const QString& chars)
{
    QStringList items;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const qsizetype n = chars.at(i).isHighSurrogate() && i + 1 < chars.size() ? 2 : 1;
        items << QStringLiteral("«") + chars.mid(i, n) + QStringLiteral("»");
        i += n - 1;
    }
    return items.join(QStringLiteral(", "));
}

// what: the field in the words "В <what> есть знаки..."
Result Convert(const QString& typed, const QString& what)
{
    Result r;
    r.text = shell::ToCp1251(typed);
    if (!r.text) {
        const std::u16string bad = catalog::UnrepresentableChars(
            std::u16string_view(reinterpret_cast<const char16_t*>(typed.utf16()), static_cast<std::size_t>(typed.size())));
        r.problem = QStringLiteral("В %1 есть знаки, которых нет в кодировке Windows-1251: %2. Уберите их или замените.")
                        .arg(what, Quoted(QString::fromUtf16(bad.data(), static_cast<qsizetype>(bad.size()))));
    }
    return r;
}

bool IsLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

Result Label(const QString& typed)
{
    for (QChar c : typed)
        if (IsLineBreak(c))
            return {std::nullopt, QStringLiteral("Метка — это одна строка: уберите из неё перевод строки.")};
    return Convert(typed, QStringLiteral("метке"));
}

Result FileName(const QString& typed)
{
    // A file name may hold any character the file system can; only a label and a description
    // live in Windows-1251 description files.
    Result r;
    r.text = shell::ToText(typed);
    if (!r.text) r.problem = QStringLiteral("В имени файла есть знак, которого не может быть в имени файла.");
    return r;
}

Result Memo(const QPlainTextEdit* memo)
{
    // The raw text keeps every character as typed (a no-break space stays one); each break
    // between two lines becomes CR LF.
    const QString raw = memo->document()->toRawText();
    QString text;
    text.reserve(raw.size() + raw.size() / 16);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (!IsLineBreak(c)) {
            text += c;
            continue;
        }
        if (c == u'\r' && i + 1 < raw.size() && raw.at(i + 1) == u'\n') ++i;
        text += QStringLiteral("\r\n");
    }
    return Convert(text, QStringLiteral("описании"));
}

void SetMemoLines(QPlainTextEdit* memo, const std::vector<std::string>& lines)
{
    QString text;
    for (const std::string& line : lines) text += shell::FromCp1251(line) + u'\n';
    memo->setPlainText(text);
}

void InsertMemoLine(QPlainTextEdit* memo, const std::string& line)
{
    QTextCursor at(memo->document());
    at.movePosition(QTextCursor::Start);
    at.insertText(shell::FromCp1251(line) + u'\n');
}

} // namespace typed_text
