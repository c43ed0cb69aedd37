#include "dialogs/typed_text.h"

#include "catalog/codec.h"
#include "shell/native_path.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace typed_text {
namespace {

// The characters no file can hold, each once, by their codes: a NUL and a lone surrogate have
// no UTF-8 and no byte of the code page.
QString Unholdable(const QString& typed)
{
    QStringList items;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        if (c.isHighSurrogate() && i + 1 < typed.size() && typed.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.unicode() != 0 && !c.isSurrogate()) continue;
        const QString code = QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        if (!items.contains(code)) items << code;
    }
    return items.join(QStringLiteral(", "));
}

// what: the field in the words "В <what> есть знаки..." A label or a description may hold any
// character: a description file whose text the code page cannot hold is written in UTF-8.
Result Convert(const QString& typed, const QString& what)
{
    Result r;
    r.text = shell::ToText(typed);
    if (!r.text)
        r.problem = QStringLiteral("В %1 есть знаки, которых не может быть ни в одном файле: %2. Уберите их.")
                        .arg(what, Unholdable(typed));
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
