// The properties action of the Files list, driven through the main window and the real dialogs.
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "catalog/codec.h"
#include "catalog/description.h"
#include "catalog/file_io.h"
#include "support/dialog_answer.h"
#include "dialogs/label_dialog.h"
#include "dialogs/options_dialog.h"
#include "support/form_fixture.h"
#include "shell/native_path.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>

namespace {

QByteArray Cp(const QString& text) { return QByteArray::fromStdString(*shell::ToCp1251(text)); }
// Catalogue text: the page's bytes, characters beyond it escaped.
QByteArray Tx(const QString& text) { return QByteArray::fromStdString(*shell::ToText(text)); }
const QByteArray kMark("\xEF\xBB\xBF");

// A description file's text as the catalogue holds it, its lines separated by CR LF.
QByteArray FileText(const QByteArray& file)
{
    const catalog::DescriptionForm form = catalog::ReadDescriptionBytes(file.toStdString()).form;
    if (form.encoding == catalog::DescriptionForm::Encoding::Cp1251) return file;
    QString text = QString::fromUtf8(file.startsWith(kMark) ? file.mid(kMark.size()) : file);
    text.replace(QString::fromLatin1(form.lineEnd.data(), static_cast<qsizetype>(form.lineEnd.size())),
                 QStringLiteral("\r\n"));
    return Tx(text);
}
std::string CpS(const QString& text) { return *shell::ToCp1251(text); }

struct Given {
    QString name;                       // below the test folder
    std::optional<QByteArray> describe; // the description file's bytes, when it has one
};

// The files, their description files and a catalog file naming them in this order; the window
// loads them as at start-up.
std::unique_ptr<TMainForm> Catalogued(FormFixture& f, const QList<Given>& files)
{
    QByteArray catalog;
    for (const Given& s : files) {
        const QString path = f.Write(s.name);
        if (s.describe) f.Write(s.name + QStringLiteral(".txt"), *s.describe);
        catalog += Cp(path) + "\r\n";
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    return f.Make();
}

template <class T>
T* Child(const QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no control %s", name);
    return found;
}

TfOptions* Options(const TMainForm& form) { return Child<TfOptions>(&form, "fOptions"); }
TfLabel* Label(const TMainForm& form) { return Child<TfLabel>(&form, "fLabel"); }

QPushButton* Button(const QDialog* dialog, const char* name) { return Child<QPushButton>(dialog, name); }
QComboBox* LabelBox(const QDialog* dialog) { return Child<QComboBox>(dialog, "cbLabel"); }
QPlainTextEdit* Memo(const QDialog* dialog) { return Child<QPlainTextEdit>(dialog, "mMemo"); }
QLineEdit* FileEdit(const QDialog* dialog) { return Child<QLineEdit>(dialog, "stFile"); }

// The memo's text as the file would hold it: lines separated by CR LF, every character kept.
QByteArray MemoBytes(const QDialog* dialog)
{
    QString raw = Memo(dialog)->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return Tx(raw);
}

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// Picks a label of the main window's label list, so that a rebuild shows (it drops the choice).
void PickMainLabel(TMainForm& form, int index)
{
    auto* box = form.findChild<QComboBox*>(QStringLiteral("cbLabel"));
    QVERIFY(box->window() == &form && box->count() > index);
    box->setCurrentIndex(index);
}
int MainLabelIndex(const TMainForm& form) { return form.findChild<QComboBox*>(QStringLiteral("cbLabel"))->currentIndex(); }

// A message naming the test folder as %1.
QString InTestFolder(const QString& message, const FormFixture& f)
{
    return message.contains(QStringLiteral("%1")) ? message.arg(f.dir.path()) : message;
}

void ClickOptions(TMainForm& form) { QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("bOptions")), Qt::LeftButton); }

} // namespace

class PropertiesTest : public QObject {
    Q_OBJECT
private slots:
    void openingShowsTheEntry();
    void okWritesTheFileAsTyped_data();
    void okWritesTheFileAsTyped();
    void caseVariantTakesTheEarlierSpelling();
    void cancelAndCloseChangeNothing_data();
    void cancelAndCloseChangeNothing();
    void doubleClickOpensAndNoSelectionRebuildsOnly();
    void textTheFileCannotHoldIsRefused_data();
    void textTheFileCannotHoldIsRefused();
    void failedWriteShowsMessageKeepsOldFile_data();
    void failedWriteShowsMessageKeepsOldFile();
    void renameMovesFileAndDescription_data();
    void renameMovesFileAndDescription();
    void renamedBeyondThePageKeepsItsRowAfterARestart();
    void renameThenAKillKeepsTheRow();
    void editsElsewhereAreNeverOverwritten_data();
    void editsElsewhereAreNeverOverwritten();
    void refusedRenameChangesNothing_data();
    void refusedRenameChangesNothing();
    void commonLabelRewritesEveryFile_data();
    void commonLabelRewritesEveryFile();
    void commonLabelKeepsTypedText();
    void commonLabelCancelChangesNothing();
    void commonLabelRefusesTwoLines();
    void failedWriteInCommonLabelPass();
    void anotherUsersLinkIsNeitherShownNorWritten();
    void editedRowIsFoundBySearch();
    void labelsInAnyScriptThroughTheWindow();
    void renameWithoutDescriptionRefusesATakenTxtName();
    void okNeverReplacesAFileThatAppeared_data();
    void okNeverReplacesAFileThatAppeared();
    void renameRacesNeverReplace_data();
    void renameRacesNeverReplace();
    void userViewThroughTheWindow();
};

void PropertiesTest::openingShowsTheEntry()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), Cp(QStringLiteral("Работа\r\nпервая строка\r\n\r\nx"))},
                              {QStringLiteral("b.doc"), QByteArray("Photo\r\n")},
                              {QStringLiteral("c.doc"), QByteArray("work\r\n")}});
    form->filesView()->SetSelectedFlags({1, 0, 0});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Свойства"));
        QCOMPARE(FileEdit(dialog)->text(), QStringLiteral("a.doc"));
        QCOMPARE(Child<QLabel>(dialog, "stSize")->text(), QStringLiteral("0,00 Мб"));
        QCOMPARE(Child<QLabel>(dialog, "stPath")->text(), f.dir.path() + QLatin1Char('/'));
        QCOMPARE(Items(LabelBox(dialog)), (QStringList{"Работа", "Photo", "work"}));
        QCOMPARE(LabelBox(dialog)->currentText(), QStringLiteral("Работа"));
        QCOMPARE(LabelBox(dialog)->currentIndex(), 0);
        // Each description line followed by a break: the last line ends in one too.
        QCOMPARE(Memo(dialog)->toPlainText(), QStringLiteral("первая строка\n\nx\n"));
        Button(dialog, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);

    // An entry without a label: nothing picked, an empty text, and an empty memo.
    form->filesView()->SetSelectedFlags({0, 0, 0});
    f.Write(QStringLiteral("d.doc"));
    form->catalogue().WMDropFiles({f.Path(QStringLiteral("d.doc"))});
    form->filesView()->SetSelectedFlags({0, 0, 0, 1});
    Answer second(dialog, [&] {
        QCOMPARE(FileEdit(dialog)->text(), QStringLiteral("d.doc"));
        QCOMPARE(LabelBox(dialog)->currentIndex(), -1);
        QCOMPARE(LabelBox(dialog)->currentText(), QString());
        QCOMPARE(Memo(dialog)->toPlainText(), QString());
        Button(dialog, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(second.ran && !second.leftOpen);
}

void PropertiesTest::okWritesTheFileAsTyped_data()
{
    QTest::addColumn<QByteArray>("before"); // "-" for no description file
    QTest::addColumn<QString>("label");     // "=" to leave it as shown
    QTest::addColumn<QString>("memo");      // "=" to leave it as shown
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("rowLabel");
    QTest::addColumn<QByteArray>("rowDescription");
    const QString same = QStringLiteral("=");
    // Ok with nothing changed writes nothing: the file keeps its bytes, line ends and all.
    QTest::newRow("unchanged is not written")
        << QByteArray("work\nfirst line\r\n\r\nlast") << same << same << QByteArray("work\nfirst line\r\n\r\nlast")
        << "work" << QByteArray("\"first line\",,last");
    QTest::newRow("no description file, unchanged, gets none")
        << QByteArray("-") << same << same << QByteArray() << "" << QByteArray();
    QTest::newRow("empty label and description give CR LF only")
        << QByteArray("old\r\ntext\r\n") << "" << "" << QByteArray("\r\n") << "" << QByteArray();
    QTest::newRow("no break added after the last line")
        << QByteArray("-") << "Отчёт" << "one\ntwo" << Cp(QStringLiteral("Отчёт\r\none\r\ntwo"))
        << "Отчёт" << QByteArray("one,two");
    QTest::newRow("break at the end kept, no further line")
        << QByteArray("-") << "l" << "one\n" << QByteArray("l\r\none\r\n") << "l" << QByteArray("one");
    QTest::newRow("empty lines kept")
        << QByteArray("-") << "l" << "\n\nx\n\n" << QByteArray("l\r\n\r\n\r\nx\r\n\r\n") << "l" << QByteArray(",,x,");
    QTest::newRow("blanks and quotes kept as typed")
        << QByteArray("-") << " a, \"b\" " << "  lead\ttab, \"q\"  " << QByteArray(" a, \"b\" \r\n  lead\ttab, \"q\"  ")
        << " a, \"b\" " << QByteArray("\"  lead\ttab, \"\"q\"\"  \"");
    const QString longLine = QStringLiteral("слово ").repeated(200).trimmed();
    QTest::newRow("a long wrapped line stays one line")
        << QByteArray("-") << "" << longLine << Cp(QStringLiteral("\r\n") + longLine) << ""
        << Cp(QLatin1Char('"') + longLine + QLatin1Char('"'));
    // A UTF-8 file keeps its form; a text the page cannot hold, or whose Windows-1251 bytes would
    // read as UTF-8, makes the file UTF-8 with the mark.
    const QByteArray utf8 = QStringLiteral("Книги\nодна\n").toUtf8();
    QTest::newRow("UTF-8 file unchanged") << utf8 << same << same << utf8 << "Книги" << Cp(QStringLiteral("одна"));
    QTest::newRow("UTF-8 file edited")
        << utf8 << "Café" << "одна\n日本\n" << QStringLiteral("Café\nодна\n日本\n").toUtf8() << "Café"
        << Tx(QStringLiteral("одна,日本"));
    QTest::newRow("Windows-1251 file given a label beyond the page")
        << Cp(QStringLiteral("Книги\r\nодна\r\n")) << "日本" << same
        << kMark + QStringLiteral("日本\r\nодна\r\n").toUtf8() << "日本" << Cp(QStringLiteral("одна"));
    QTest::newRow("capitals whose Windows-1251 bytes read as UTF-8")
        << QByteArray("-") << "ТЁ" << "" << kMark + QStringLiteral("ТЁ\r\n").toUtf8() << "ТЁ" << QByteArray();
    QTest::newRow("no-break space kept")
        << QByteArray("-") << "" << QStringLiteral("a\u00A0b") << QByteArray("\r\na\xA0" "b") << ""
        << QByteArray("a\xA0" "b");
}

void PropertiesTest::okWritesTheFileAsTyped()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, label);
    QFETCH(QString, memo);
    QFETCH(QByteArray, file);
    QFETCH(QString, rowLabel);
    QFETCH(QByteArray, rowDescription);
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("other.doc"), QByteArray("Фото\r\n")},
                              {QStringLiteral("a.doc"), before == "-" ? std::nullopt : std::optional(before)}});
    form->filesView()->SetSelectedFlags({0, 1});
    PickMainLabel(*form, 0);
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        if (label != QStringLiteral("=")) LabelBox(dialog)->setEditText(label);
        if (memo != QStringLiteral("=")) Memo(dialog)->setPlainText(memo);
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), file);
    const catalog::CatalogEntry e = form->filesModel()->Entry(1);
    QCOMPARE(shell::FromCp1251(e.label), rowLabel);
    QCOMPARE(QByteArray::fromStdString(e.description), rowDescription);
    // The memo holds the whole file now, label line first, until the next opening (one not
    // written holds the texts as shown).
    if (label != QStringLiteral("=") || memo != QStringLiteral("=")) QCOMPARE(MemoBytes(dialog), FileText(file));
    QCOMPARE(MainLabelIndex(*form), -1); // the label list was rebuilt
}

void PropertiesTest::caseVariantTakesTheEarlierSpelling()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), Cp(QStringLiteral("Фото\r\n"))},
                              {QStringLiteral("b.doc"), Cp(QStringLiteral("фОТО\r\nx\r\n"))},
                              {QStringLiteral("c.doc"), Cp(QStringLiteral("ЁЛКА\r\n"))},
                              {QStringLiteral("d.doc"), Cp(QStringLiteral("ёлка\r\n"))}});
    TfOptions* dialog = Options(*form);
    for (const auto& [row, shown] : {std::pair{1, QStringLiteral("Фото")}, std::pair{3, QStringLiteral("ЁЛКА")}}) {
        std::vector<char> flags(4, 0);
        flags[static_cast<std::size_t>(row)] = 1;
        form->filesView()->SetSelectedFlags(flags);
        Answer answer(dialog, [&, shown = shown] {
            QCOMPARE(Items(LabelBox(dialog)), (QStringList{"Фото", "ЁЛКА"}));
            QCOMPARE(LabelBox(dialog)->currentText(), shown);
            Button(dialog, "bOk")->click();
        });
        ClickOptions(*form);
        QVERIFY(answer.ran && !answer.leftOpen);
        QCOMPARE(form->filesModel()->Entry(static_cast<std::size_t>(row)).label, CpS(shown));
    }
    QCOMPARE(f.Read(QStringLiteral("b.doc.txt")), Cp(QStringLiteral("Фото\r\nx\r\n")));
    QCOMPARE(f.Read(QStringLiteral("d.doc.txt")), Cp(QStringLiteral("ЁЛКА\r\n")));
}

void PropertiesTest::cancelAndCloseChangeNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Отмена") << "bCancel";
    QTest::newRow("title bar") << "close";
    QTest::newRow("Esc in the memo") << "escMemo";
    QTest::newRow("Esc in the window") << "escWindow";
}

void PropertiesTest::cancelAndCloseChangeNothing()
{
    QFETCH(QString, how);
    FormFixture f;
    const QByteArray before("label\r\nline one\r\n");
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), before}});
    form->filesView()->SetSelectedFlags({1});
    PickMainLabel(*form, 0);
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        LabelBox(dialog)->setEditText(QStringLiteral("changed"));
        Memo(dialog)->setPlainText(QStringLiteral("changed"));
        if (how == QStringLiteral("bCancel")) QTest::mouseClick(Button(dialog, "bCancel"), Qt::LeftButton);
        else if (how == QStringLiteral("close")) dialog->close();
        else if (how == QStringLiteral("escMemo")) QTest::keyClick(Memo(dialog), Qt::Key_Escape);
        else {
            if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        QVERIFY(!dialog->isVisible());
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), before);
    QCOMPARE(form->filesModel()->Entry(0).label, std::string("label"));
    QCOMPARE(form->filesModel()->Entry(0).description, std::string("\"line one\""));
    QCOMPARE(MainLabelIndex(*form), -1); // rebuilt even so
    QCOMPARE(f.errors, QStringList());
}

void PropertiesTest::doubleClickOpensAndNoSelectionRebuildsOnly()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("x\r\n")}, {QStringLiteral("b.doc"), {}}});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    {
        // Nothing selected: no dialog, yet the label list is rebuilt.
        form->filesView()->SetSelectedFlags({0, 0});
        PickMainLabel(*form, 0);
        Answer none(Options(*form), [] {});
        Answer noneLabel(Label(*form), [] {});
        ClickOptions(*form);
        QCoreApplication::processEvents();
        QVERIFY(!none.ran && !noneLabel.ran);
        QCOMPARE(MainLabelIndex(*form), -1);
    }

    // A double click on a row selects it and opens its properties.
    TfOptions* dialog = Options(*form);
    QString shown;
    Answer answer(dialog, [&] {
        shown = FileEdit(dialog)->text();
        Button(dialog, "bCancel")->click();
    });
    ListView* view = form->filesView();
    const QRect r = view->visualRect(view->model()->index(1, 2));
    // As a real double click comes: a click, then the second press as a double click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(shown, QStringLiteral("b.doc"));
}

void PropertiesTest::textTheFileCannotHoldIsRefused_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("named"); // what the message must name
    QTest::newRow("label with a line break") << "two\nlines" << "" << "перевод строки";
    QTest::newRow("label with a carriage return") << "two\rlines" << "" << "перевод строки";
    QTest::newRow("label with a NUL") << QStringLiteral("ok").append(QChar(0)).append(u'x') << "" << "U+0000";
    QTest::newRow("description with lone surrogates")
        << "ok ✓" << QStringLiteral("line\nsmile 😀 and ").append(QChar(0xD800)).append(u' ').append(QChar(0xDC01))
        << "U+D800, U+DC01";
}

void PropertiesTest::textTheFileCannotHoldIsRefused()
{
    QFETCH(QString, label);
    QFETCH(QString, memo);
    QFETCH(QString, named);
    FormFixture f;
    const QByteArray before("old\r\n");
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), before}});
    form->filesView()->SetSelectedFlags({1});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        LabelBox(dialog)->setEditText(label);
        Memo(dialog)->setPlainText(memo);
        Button(dialog, "bOk")->click();
        QVERIFY(dialog->isVisible()); // still open with what was typed
        QCOMPARE(LabelBox(dialog)->currentText(), label);
        QCOMPARE(Memo(dialog)->toPlainText(), memo);
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors[0].contains(named), qPrintable(f.errors[0]));
        Button(dialog, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), before);
    QCOMPARE(form->filesModel()->Entry(0).label, std::string("old"));
}

void PropertiesTest::failedWriteShowsMessageKeepsOldFile_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder in the way") << "folder"
                                         << "Cannot create file \"%1/a.doc.txt\". Is a directory.";
    QTest::newRow("a file-size limit") << "limit" << "Stream write error in file \"%1/a.doc.txt\". File too large.";
}

void PropertiesTest::failedWriteShowsMessageKeepsOldFile()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, message);
    FormFixture f;
    const QByteArray before("old\r\nkept\r\n");
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), before}});
    const QString txt = f.Path(QStringLiteral("a.doc.txt"));
    if (obstacle == QStringLiteral("folder")) {
        QFile::remove(txt);
        QVERIFY(QDir().mkdir(txt));
        f.Write(QStringLiteral("a.doc.txt/inside"), "inside");
    }
    // A file-size limit of a few bytes stops the write as a full disk would (and, with SIGXFSZ
    // ignored as the program does, without killing the process); lifted again after the dialog.
    rlimit oldLimit {};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    const bool limited = obstacle == QStringLiteral("limit");
    if (limited) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4, oldLimit.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    form->filesView()->SetSelectedFlags({1});
    PickMainLabel(*form, 0);
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        LabelBox(dialog)->setEditText(QStringLiteral("new"));
        Memo(dialog)->setPlainText(QStringLiteral("new text"));
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    if (limited) ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList{InTestFolder(message, f)});
    if (obstacle == QStringLiteral("folder")) QCOMPARE(f.Read(QStringLiteral("a.doc.txt/inside")), QByteArray("inside"));
    else QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), before);
    // The row changes only with its file; the label list is not rebuilt after the error.
    QCOMPARE(form->filesModel()->Entry(0).label, std::string("old"));
    QCOMPARE(form->filesModel()->Entry(0).description, std::string("kept"));
    QCOMPARE(MainLabelIndex(*form), 0);
}

void PropertiesTest::renameMovesFileAndDescription_data()
{
    QTest::addColumn<bool>("described");
    QTest::addColumn<QString>("close"); // bOk or bCancel
    QTest::addColumn<QString>("newName");
    const QString cyrillic = QStringLiteral("Новое имя.doc");
    QTest::newRow("with description, Ok") << true << "bOk" << cyrillic;
    QTest::newRow("with description, Cancel") << true << "bCancel" << cyrillic;
    QTest::newRow("without description, Ok") << false << "bOk" << cyrillic;
    QTest::newRow("without description, Cancel") << false << "bCancel" << cyrillic;
    // A name beyond Windows-1251 is a name like any other; its description file is <name>.txt.
    QTest::newRow("beyond the code page, with description, Ok") << true << "bOk" << QStringLiteral("Beyoncé 日本 ✓.doc");
    QTest::newRow("beyond the code page, without description, Cancel")
        << false << "bCancel" << QStringLiteral("Ωμέγα.doc");
}

void PropertiesTest::renameMovesFileAndDescription()
{
    QFETCH(bool, described);
    QFETCH(QString, close);
    QFETCH(QString, newName);
    FormFixture f;
    const QByteArray before("label\r\nline\r\n");
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), described ? std::optional(before) : std::nullopt}});
    f.Write(QStringLiteral("a.doc"), "contents");
    form->filesView()->SetSelectedFlags({1});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        LabelBox(dialog)->setEditText(QStringLiteral("edited"));
        FileEdit(dialog)->setText(newName);
        Button(dialog, "bRename")->click();
        // Done at once, while the dialog stays open.
        QVERIFY(dialog->isVisible());
        QCOMPARE(form->filesModel()->Entry(0).name, *shell::ToText(newName));
        QCOMPARE(form->filesModel()->index(0, 0).data().toString(), newName);
        QCOMPARE(f.Read(newName), QByteArray("contents"));
        QVERIFY(!QFile::exists(f.Path(QStringLiteral("a.doc"))));
        QCOMPARE(QFile::exists(f.Path(newName + QStringLiteral(".txt"))), described);
        QVERIFY(!QFile::exists(f.Path(QStringLiteral("a.doc.txt"))));
        Button(dialog, close.toLatin1().constData())->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList());
    const catalog::CatalogEntry e = form->filesModel()->Entry(0);
    QCOMPARE(e.name, *shell::ToText(newName));
    if (close == QStringLiteral("bOk")) {
        // Written under the new name.
        QCOMPARE(f.Read(newName + QStringLiteral(".txt")), QByteArray(described ? "edited\r\nline\r\n" : "edited\r\n"));
        QCOMPARE(e.label, std::string("edited"));
    } else {
        // Cancel keeps the rename and nothing else.
        QCOMPARE(QFile::exists(f.Path(newName + QStringLiteral(".txt"))), described);
        if (described) QCOMPARE(f.Read(newName + QStringLiteral(".txt")), before);
        QCOMPARE(e.label, std::string(described ? "label" : ""));
    }
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("a.doc"))));
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("a.doc.txt"))));
}

// "Ҩ.doc" in UTF-8 is the bytes of "ТЁ.doc" in Windows-1251. A row renamed to it, beside a file
// "ТЁ.doc", is still that row after a restart, with every row after it.
void PropertiesTest::renamedBeyondThePageKeepsItsRowAfterARestart()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("mine\r\n")},
                              {QStringLiteral("ТЁ.doc"), QByteArray("other\r\n")},
                              {QStringLiteral("z.doc"), std::nullopt}});
    QCOMPARE(Names(*form), (QStringList{"a.doc", "ТЁ.doc", "z.doc"}));
    form->filesView()->SetSelectedFlags({1, 0, 0});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        FileEdit(dialog)->setText(QStringLiteral("Ҩ.doc"));
        Button(dialog, "bRename")->click();
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(Names(*form), (QStringList{"Ҩ.doc", "ТЁ.doc", "z.doc"}));
    form->FormDestroy();
    form.reset();

    // Both lines marked and in UTF-8: "Ҩ.doc" is D2 A8, "ТЁ.doc" D0 A2 D0 81.
    const QByteArray dir = QFile::encodeName(f.dir.path());
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), "\xEF\xBB\xBF" + dir + "/\xD2\xA8.doc\r\n\xEF\xBB\xBF" + dir +
                                                         "/\xD0\xA2\xD0\x81.doc\r\n" + dir + "/z.doc\r\n");
    form = f.Make();
    QCOMPARE(Names(*form), (QStringList{"Ҩ.doc", "ТЁ.doc", "z.doc"}));
    QCOMPARE(form->filesModel()->Entry(0).label, std::string("mine"));
    QCOMPARE(form->filesModel()->Entry(1).label, std::string("other"));
    QCOMPARE(f.errors, QStringList());
}

// A rename is on the journal before the disk makes it: a kill right after it (long before the
// row's own change is written) still finds the row at the file's new name, with its texts.
void PropertiesTest::renameThenAKillKeepsTheRow()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("mine\r\nabout\r\n")},
                              {QStringLiteral("z.doc"), std::nullopt}});
    QTRY_VERIFY_WITH_TIMEOUT(!form->catalogue().Checking(), 20000);
    form->filesView()->SetSelectedFlags({1, 0});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        FileEdit(dialog)->setText(QStringLiteral("итог.doc"));
        Button(dialog, "bRename")->click();
        Button(dialog, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(Names(*form), (QStringList{"итог.doc", "z.doc"}));
    form.reset(); // killed: no normal end, and the row's change not yet written

    form = f.Make();
    QTRY_VERIFY_WITH_TIMEOUT(!form->catalogue().Checking(), 20000);
    QCOMPARE(Names(*form), (QStringList{"итог.doc", "z.doc"}));
    QCOMPARE(form->filesModel()->Entry(0).label, std::string("mine"));
    QCOMPARE(f.goneTold, QStringList());
    QCOMPARE(f.errors, QStringList());
}

void PropertiesTest::editsElsewhereAreNeverOverwritten_data()
{
    QTest::addColumn<QString>("when"); // "before": edited before the dialog opens; "during": while it is open
    QTest::addColumn<bool>("common");  // the common label dialog, or the properties dialog
    QTest::addColumn<QByteArray>("elsewhere"); // what the other program writes
    QTest::addColumn<QString>("refusal");      // a part of the error; empty: none
    const QByteArray edited("theirs\r\ntheir text\r\n");
    QTest::newRow("properties, edited before") << "before" << false << edited << "";
    QTest::newRow("properties, edited while open") << "during" << false << edited << "изменила другая программа";
    QTest::newRow("common label, edited while open") << "during" << true << edited << "изменила другая программа";
    QTest::newRow("properties, a NUL") << "before" << false << QByteArray("L\r\nbefore\0after\r\n", 18)
                                       << "нельзя прочитать целиком";
    QTest::newRow("common label, a NUL") << "before" << true << QByteArray("L\r\nbefore\0after\r\n", 18)
                                         << "нельзя прочитать целиком";
}

// Another program's edit of a description file is never written over: the dialog shows the file
// as it is when it opens, and a write finds a file changed since, or one it cannot read whole,
// and refuses, naming it; the file keeps the other program's bytes, the row shows its texts.
void PropertiesTest::editsElsewhereAreNeverOverwritten()
{
    QFETCH(QString, when);
    QFETCH(bool, common);
    QFETCH(QByteArray, elsewhere);
    QFETCH(QString, refusal);
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("mine\r\nmy text\r\n")},
                              {QStringLiteral("b.doc"), QByteArray("B\r\n")}});
    if (when == QStringLiteral("before")) f.Write(QStringLiteral("a.doc.txt"), elsewhere);
    form->filesView()->SetSelectedFlags({1, char(common ? 1 : 0)});
    QDialog* dialog = common ? static_cast<QDialog*>(Label(*form)) : Options(*form);
    QString shownLabel;
    Answer answer(dialog, [&] {
        shownLabel = LabelBox(dialog)->currentText();
        if (when == QStringLiteral("during")) f.Write(QStringLiteral("a.doc.txt"), elsewhere);
        LabelBox(dialog)->setEditText(QStringLiteral("new"));
        QTest::mouseClick(Button(dialog, "bOk"), Qt::LeftButton);
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    if (!common && when == QStringLiteral("before"))
        QCOMPARE(shownLabel, QString::fromLatin1(elsewhere.left(elsewhere.indexOf('\r'))));
    if (refusal.isEmpty()) {
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("new\r\ntheir text\r\n"));
        return;
    }
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].contains(refusal) && f.errors[0].contains(f.Path(QStringLiteral("a.doc.txt"))),
             qPrintable(f.errors[0]));
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), elsewhere);
    const catalog::CatalogEntry e = form->filesModel()->Entry(0);
    QCOMPARE(QByteArray::fromStdString(e.label), elsewhere.left(elsewhere.indexOf('\r')));
}

void PropertiesTest::refusedRenameChangesNothing_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("message"); // a part of it; empty when nothing is said
    QTest::newRow("empty") << "" << "имя не может быть пустым";
    QTest::newRow("dot") << "." << "имя «.» нельзя дать файлу";
    QTest::newRow("dot dot") << ".." << "имя «..» нельзя дать файлу";
    QTest::newRow("slash") << "sub/b.doc" << "знака «/»";
    QTest::newRow("line break") << "b\nc.doc" << "перевода строки";
    QTest::newRow("a file is there") << "taken.doc" << "taken.doc» уже есть";
    QTest::newRow("a folder is there") << "folder" << "folder» уже есть";
    QTest::newRow("a link is there") << "link.doc" << "link.doc» уже есть";
    QTest::newRow("its description file name is taken") << "free.doc" << "файл описания «%1/free.doc.txt» уже есть";
    QTest::newRow("a description file's name") << "b.txt" << "имя «b.txt» кончается на «.txt», а так называются файлы описания";
    QTest::newRow("a description file's name in capitals") << "b.TxT" << "имя «b.TxT» кончается на «.txt»";
    QTest::newRow("too long for the file system") << QString(300, QLatin1Char('n')) << "Не удалось переименовать «%1/a.doc» в";
    QTest::newRow("the same name") << "a.doc" << "";
}

void PropertiesTest::refusedRenameChangesNothing()
{
    QFETCH(QString, newName);
    QFETCH(QString, message);
    FormFixture f;
    const QByteArray before("label\r\n");
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), before}});
    f.Write(QStringLiteral("a.doc"), "contents");
    f.Write(QStringLiteral("taken.doc"), "taken");
    f.Write(QStringLiteral("free.doc.txt"), "other description");
    QVERIFY(QDir().mkdir(f.Path(QStringLiteral("folder"))));
    QVERIFY(QFile::link(f.Path(QStringLiteral("nowhere")), f.Path(QStringLiteral("link.doc"))));
    QStringList listing = QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    form->filesView()->SetSelectedFlags({1});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        FileEdit(dialog)->setText(newName);
        Button(dialog, "bRename")->click();
        QVERIFY(dialog->isVisible());
        QCOMPARE(FileEdit(dialog)->text(), newName); // what was typed stays
        Button(dialog, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    if (message.isEmpty()) {
        QCOMPARE(f.errors, QStringList());
    } else {
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors[0].contains(InTestFolder(message, f)), qPrintable(f.errors[0]));
    }
    // The program's journal may have learned of a rename tried at the disk: none of the user's files changed.
    QStringList after = QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    after.removeAll(QStringLiteral("polochnik.journal"));
    QCOMPARE(after, listing);
    QCOMPARE(f.Read(QStringLiteral("a.doc")), QByteArray("contents"));
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), before);
    QCOMPARE(f.Read(QStringLiteral("taken.doc")), QByteArray("taken"));
    QCOMPARE(f.Read(QStringLiteral("free.doc.txt")), QByteArray("other description"));
    QCOMPARE(form->filesModel()->Entry(0).name, std::string("a.doc"));
}

void PropertiesTest::commonLabelRewritesEveryFile_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("a typed label") << "Общая";
    QTest::newRow("a picked label") << "pick:1";
    QTest::newRow("an empty label") << "";
}

void PropertiesTest::commonLabelRewritesEveryFile()
{
    QFETCH(QString, label);
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("A\r\nline one\r\nline2\r\n")},
                              {QStringLiteral("b.doc"), {}},
                              {QStringLiteral("c.doc"), QByteArray("C\r\nuntouched")},
                              {QStringLiteral("d.doc"), QByteArray("D\r\n\r\nx y\r\n")},
                              {QStringLiteral("e.doc"), QByteArray("E")}});
    // The description part comes from the file as it is when the dialog opens (another program
    // changed it since the row read it), never from the row's older texts.
    f.Write(QStringLiteral("a.doc.txt"), "A\r\nchanged on disk\r\n");
    form->filesView()->SetSelectedFlags({1, 1, 0, 1, 1});
    PickMainLabel(*form, 0);
    TfLabel* dialog = Label(*form);
    QString given = label;
    Answer answer(dialog, [&] {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Общая метка"));
        QCOMPARE(Items(LabelBox(dialog)), (QStringList{"A", "C", "D", "E"}));
        QCOMPARE(LabelBox(dialog)->currentIndex(), -1); // nothing picked
        QCOMPARE(LabelBox(dialog)->currentText(), QString());
        if (label.startsWith(QStringLiteral("pick:"))) {
            LabelBox(dialog)->setCurrentIndex(label.mid(5).toInt());
            given = LabelBox(dialog)->currentText();
        } else {
            LabelBox(dialog)->setEditText(label);
        }
        QTest::mouseClick(Button(dialog, "bOk"), Qt::LeftButton);
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList());
    const QByteArray l = Cp(given);
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), l + "\r\nchanged on disk\r\n");
    QCOMPARE(f.Read(QStringLiteral("b.doc.txt")), l + "\r\n"); // a file that had none gets one
    QCOMPARE(f.Read(QStringLiteral("c.doc.txt")), QByteArray("C\r\nuntouched"));
    QCOMPARE(f.Read(QStringLiteral("d.doc.txt")), l + "\r\n\r\nx y\r\n");
    QCOMPARE(f.Read(QStringLiteral("e.doc.txt")), l + "\r\n");
    const std::string descriptions[] = {"\"changed on disk\"", "", "untouched", ",\"x y\"", ""};
    for (std::size_t r = 0; r < 5; ++r) {
        const catalog::CatalogEntry e = form->filesModel()->Entry(r);
        QCOMPARE(e.label, r == 2 ? std::string("C") : std::string(l.constData()));
        QCOMPARE(e.description, descriptions[r]);
    }
    QCOMPARE(MainLabelIndex(*form), -1);
    QCOMPARE(Items(form->findChild<QComboBox*>(QStringLiteral("cbLabel"))),
             given.isEmpty() ? QStringList{"C"} : (given == QStringLiteral("C") ? QStringList{"C"} : QStringList{given, "C"}));
}

void PropertiesTest::commonLabelKeepsTypedText()
{
    // Typed text is taken as it stands: Enter neither closes the dialog nor adds an item, and
    // an item differing only in letter case does not replace it.
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("Photo\r\n")}, {QStringLiteral("b.doc"), {}}});
    form->filesView()->SetSelectedFlags({1, 1});
    TfLabel* dialog = Label(*form);
    Answer answer(dialog, [&] {
        QComboBox* box = LabelBox(dialog);
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("photo"));
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_Enter);
        QVERIFY(dialog->isVisible());
        QCOMPARE(Items(box), QStringList{"Photo"});
        QCOMPARE(box->currentText(), QStringLiteral("photo"));
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("photo\r\n"));
    QCOMPARE(f.Read(QStringLiteral("b.doc.txt")), QByteArray("photo\r\n"));
}

void PropertiesTest::commonLabelCancelChangesNothing()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("A\r\n")}, {QStringLiteral("b.doc"), {}}});
    form->filesView()->SetSelectedFlags({1, 1});
    for (const bool byTitleBar : {false, true}) {
        PickMainLabel(*form, 0);
        TfLabel* dialog = Label(*form);
        Answer answer(dialog, [&] {
            LabelBox(dialog)->setEditText(QStringLiteral("new"));
            if (byTitleBar) dialog->close();
            else Button(dialog, "bCancel")->click();
        });
        ClickOptions(*form);
        QVERIFY(answer.ran && !answer.leftOpen);
        QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("A\r\n"));
        QVERIFY(!QFile::exists(f.Path(QStringLiteral("b.doc.txt"))));
        QCOMPARE(form->filesModel()->Entry(0).label, std::string("A"));
        QCOMPARE(form->filesModel()->Entry(1).label, std::string());
        QCOMPARE(MainLabelIndex(*form), -1);
    }
}

// Two lines, or what no file can hold, are refused; "Ω✓" alone would be a label like any.
void PropertiesTest::commonLabelRefusesTwoLines()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("A\r\n")}, {QStringLiteral("b.doc"), {}}});
    form->filesView()->SetSelectedFlags({1, 1});
    TfLabel* dialog = Label(*form);
    Answer answer(dialog, [&] {
        for (const QString& bad : {QStringLiteral("one\ntwo"), QStringLiteral("Ω✓").append(QChar(0xDFFF))}) {
            LabelBox(dialog)->setEditText(bad);
            Button(dialog, "bOk")->click();
            QVERIFY(dialog->isVisible());
            QCOMPARE(LabelBox(dialog)->currentText(), bad);
        }
        Button(dialog, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors.size(), 2);
    QVERIFY2(f.errors[0].contains(QStringLiteral("перевод строки")), qPrintable(f.errors[0]));
    QVERIFY2(f.errors[1].contains(QStringLiteral("которых не может быть ни в одном файле: U+DFFF.")),
             qPrintable(f.errors[1]));
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("A\r\n"));
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("b.doc.txt"))));
}

void PropertiesTest::failedWriteInCommonLabelPass()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("A\r\nx\r\n")},
                              {QStringLiteral("b.doc"), QByteArray("B\r\n")},
                              {QStringLiteral("c.doc"), QByteArray("C\r\ny\r\n")}});
    // A folder stands where b's description file would be written.
    QVERIFY(QFile::remove(f.Path(QStringLiteral("b.doc.txt"))));
    QVERIFY(QDir().mkdir(f.Path(QStringLiteral("b.doc.txt"))));
    form->filesView()->SetSelectedFlags({1, 1, 1});
    PickMainLabel(*form, 0);
    TfLabel* dialog = Label(*form);
    Answer answer(dialog, [&] {
        LabelBox(dialog)->setEditText(QStringLiteral("N"));
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    // The error names the file; the box lists what was written before it and what was not tried.
    QCOMPARE(f.errors, QStringList{QStringLiteral("Cannot create file \"%1/b.doc.txt\". Is a directory.\n"
                                                  "Новая метка записана в файлы описания (1):\n%1/a.doc.txt\n"
                                                  "Файлы описания остальных выбранных строк (1) не изменены.")
                                       .arg(f.dir.path())});
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("N\r\nx\r\n"));
    QVERIFY(QFileInfo(f.Path(QStringLiteral("b.doc.txt"))).isDir());
    QCOMPARE(f.Read(QStringLiteral("c.doc.txt")), QByteArray("C\r\ny\r\n"));
    // A row takes the label only once its file holds it.
    QCOMPARE(form->filesModel()->Entry(0).label, std::string("N"));
    QCOMPARE(form->filesModel()->Entry(1).label, std::string("B"));
    QCOMPARE(form->filesModel()->Entry(2).label, std::string("C"));
    QCOMPARE(MainLabelIndex(*form), 0); // not rebuilt after the error
}

// In a folder others may write, another user's link at a description path (planted to lead to a
// file of the catalogue's owner) gives the row no label, and neither the properties dialog nor the
// common label writes through it: the error names the link and its target, the file it leads to
// keeps its bytes, and the other selected rows are written as usual.
void PropertiesTest::anotherUsersLinkIsNeitherShownNorWritten()
{
    if (::geteuid() != 0) QSKIP("needs root: the planted link belongs to another user (lchown)");
    FormFixture f;
    QVERIFY(QDir().mkpath(f.Path(QStringLiteral("own"))));
    const QString victim = f.Write(QStringLiteral("own/.bashrc"), "export PATH\n");
    const QString a = f.Write(QStringLiteral("a.doc"));
    f.Write(QStringLiteral("a.doc.txt"), "A\r\n");
    const QString b = f.Write(QStringLiteral("report.pdf"));
    const QString link = f.Path(QStringLiteral("report.pdf.txt"));
    QVERIFY(QFile::link(victim, link));
    QVERIFY(::lchown(QFile::encodeName(link).constData(), 65534, 65534) == 0);
    QVERIFY(::chmod(QFile::encodeName(f.dir.path()).constData(), 01777) == 0);
    f.Write(QStringLiteral("polochnik.ini"), Cp(a) + "\r\n" + Cp(b) + "\r\n");
    auto form = f.Make();
    QCOMPARE(form->filesModel()->Entry(1).label, std::string());

    const QString refused = QStringLiteral("Файл «%1» не записан: это символьная ссылка на «%2», сделанная другим "
                                           "пользователем в папке, куда могут писать и другие; по такой ссылке "
                                           "программа не пишет.")
                                .arg(link, victim);
    form->filesView()->SetSelectedFlags({0, 1});
    TfOptions* options = Options(*form);
    Answer edit(options, [&] {
        LabelBox(options)->setEditText(QStringLiteral("new"));
        Button(options, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(edit.ran && !edit.leftOpen);
    QCOMPARE(f.errors, QStringList{refused});

    f.errors.clear();
    form->filesView()->SetSelectedFlags({1, 1});
    TfLabel* common = Label(*form);
    Answer label(common, [&] {
        LabelBox(common)->setEditText(QStringLiteral("N"));
        Button(common, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(label.ran && !label.leftOpen);
    QCOMPARE(f.errors, QStringList{refused + QStringLiteral("\nНовая метка записана в файлы описания (1):\n%1.txt.").arg(a)});
    QCOMPARE(f.Read(QStringLiteral("own/.bashrc")), QByteArray("export PATH\n"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("N\r\n"));
    QCOMPARE(form->filesModel()->Entry(1).label, std::string());
}

void PropertiesTest::editedRowIsFoundBySearch()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), {}}, {QStringLiteral("b.doc"), QByteArray("l\r\nold\r\n")}});
    form->filesView()->SetSelectedFlags({0, 1});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        FileEdit(dialog)->setText(QStringLiteral("НОВЫЙ.doc"));
        Button(dialog, "bRename")->click();
        Memo(dialog)->setPlainText(QStringLiteral("Иголка"));
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(form->filesModel()->index(1, 3).data().toString(), QStringLiteral("Иголка"));
    // The search looks into what the row holds now, in its own letter case rules.
    auto* query = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    form->findChild<QCheckBox*>(QStringLiteral("cbQSDesc"))->setChecked(true);
    for (const QString& text : {QStringLiteral("иГОЛ"), QStringLiteral("новый"), QStringLiteral("old")}) {
        query->setText(text);
        const std::vector<char> expected = {0, text != QStringLiteral("old")};
        QCOMPARE(form->filesView()->SelectedFlags(), expected);
    }
}

// Description files as Linux editors write them (UTF-8) and labels beyond the code page: the
// list shows them, the common label pass keeps each file's form, and the label list, the quick
// select, the statistics and the search take them like any text, letter case folded.
void PropertiesTest::labelsInAnyScriptThroughTheWindow()
{
    FormFixture f;
    const QByteArray fromLinux = QStringLiteral("Книги\nпервая\n").toUtf8();
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), fromLinux},
                              {QStringLiteral("b.doc"), kMark + QStringLiteral("CAFÉ\r\n日本語 текст\r\n").toUtf8()},
                              {QStringLiteral("c.doc"), Cp(QStringLiteral("Фото\r\n"))}});
    const FilesModel& model = *form->filesModel();
    QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("Книги"));
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("первая"));
    QCOMPARE(model.index(1, 4).data().toString(), QStringLiteral("CAFÉ"));
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("\"日本語 текст\""));

    // The search finds a description beyond the page, in any letter case.
    auto* query = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    form->findChild<QCheckBox*>(QStringLiteral("cbQSDesc"))->setChecked(true);
    query->setText(QStringLiteral("本語 ТЕКСТ"));
    QCOMPARE(form->filesView()->SelectedFlags(), (std::vector<char>{0, 1, 0}));
    query->clear();

    // The common label pass over the UTF-8 file and the Windows-1251 one: each keeps its form
    // where it can, and the Windows-1251 one becomes UTF-8 with the mark, whole.
    form->filesView()->SetSelectedFlags({1, 0, 1});
    TfLabel* dialog = Label(*form);
    Answer answer(dialog, [&] {
        LabelBox(dialog)->setEditText(QStringLiteral("café"));
        QTest::mouseClick(Button(dialog, "bOk"), Qt::LeftButton);
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QStringLiteral("café\nпервая\n").toUtf8());
    QCOMPARE(f.Read(QStringLiteral("c.doc.txt")), kMark + QStringLiteral("café\r\n").toUtf8());

    // "café" and "CAFÉ" are one label for the label list (the spelling met first) and the
    // statistics; picking it selects the rows of that spelling, as for any label.
    auto* labels = form->findChild<QComboBox*>(QStringLiteral("cbLabel"));
    QCOMPARE(Items(labels), QStringList{QStringLiteral("café")});
    const catalog::LabelSums sums = model.SumByLabel();
    QCOMPARE(sums.sums.size(), std::size_t(1));
    QCOMPARE(shell::FromCp1251(sums.sums[0].label), QStringLiteral("café"));
    form->filesView()->SetSelectedFlags({0, 0, 0});
    labels->setCurrentIndex(0);
    emit labels->activated(0);
    QCOMPARE(form->filesView()->SelectedFlags(), (std::vector<char>{1, 0, 1}));
    // The properties dialog of "CAFÉ" shows the earlier spelling picked, as for any label.
    form->filesView()->SetSelectedFlags({0, 1, 0});
    TfOptions* options = Options(*form);
    Answer shown(options, [&] {
        QCOMPARE(LabelBox(options)->currentIndex(), 0);
        QCOMPARE(LabelBox(options)->currentText(), QStringLiteral("café"));
        QCOMPARE(Memo(options)->toPlainText(), QStringLiteral("日本語 текст\n"));
        Button(options, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(shown.ran && !shown.leftOpen);
}

namespace {

// The file writer's test hook for the time of one test.
struct FileIoHook {
    explicit FileIoHook(std::function<void(catalog::FileIoStep, const std::string&)> hook)
    {
        catalog::SetFileIoHook(std::move(hook));
    }
    ~FileIoHook() { catalog::SetFileIoHook(nullptr); }
};

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

QStringList Listing(const FormFixture& f)
{
    return QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The user's own notes "report.txt" beside a file without a description: renaming the file to
// "report" would make them its description file, and the next Ok would overwrite them.
void PropertiesTest::renameWithoutDescriptionRefusesATakenTxtName()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), std::nullopt}});
    f.Write(QStringLiteral("report.txt"), "my notes");
    form->filesView()->SetSelectedFlags({1});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        FileEdit(dialog)->setText(QStringLiteral("report"));
        Button(dialog, "bRename")->click();
        QVERIFY(dialog->isVisible());
        Memo(dialog)->setPlainText(QStringLiteral("text"));
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList{QStringLiteral("Файл не переименован: «%1/report.txt» уже есть и стал бы файлом описания "
                                                  "этого файла.")
                                       .arg(f.dir.path())});
    QCOMPARE(f.Read(QStringLiteral("report.txt")), QByteArray("my notes"));
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("\r\ntext"));
    QCOMPARE(form->filesModel()->Entry(0).name, std::string("a.doc"));
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("report"))));
}

void PropertiesTest::okNeverReplacesAFileThatAppeared_data()
{
    QTest::addColumn<bool>("common"); // the common label dialog, else the properties dialog
    QTest::newRow("properties") << false;
    QTest::newRow("common label") << true;
}

// A file put at a row's description path while its dialog is open (the user's notes, another
// program's file) is not the row's description file: Ok never replaces it, and says so.
void PropertiesTest::okNeverReplacesAFileThatAppeared()
{
    QFETCH(bool, common);
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("b.doc"), QByteArray("B\r\nline\r\n")}, {QStringLiteral("a.doc"), std::nullopt}});
    form->filesView()->SetSelectedFlags({common, 1});
    QDialog* dialog = common ? static_cast<QDialog*>(Label(*form)) : static_cast<QDialog*>(Options(*form));
    Answer answer(dialog, [&] {
        f.Write(QStringLiteral("a.doc.txt"), "notes");
        LabelBox(dialog)->setEditText(QStringLiteral("N"));
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    const QString refused = QStringLiteral("Файл описания «%1/a.doc.txt» не записан: этот файл появился или был заменён "
                                           "другим, пока было открыто окно, и он не заменяется.")
                                .arg(f.dir.path());
    QCOMPARE(f.errors, QStringList{common ? refused + QStringLiteral("\nНовая метка записана в файлы описания (1):\n%1/b.doc.txt.")
                                                          .arg(f.dir.path())
                                          : refused});
    QCOMPARE(f.Read(QStringLiteral("a.doc.txt")), QByteArray("notes"));
    QCOMPARE(form->filesModel()->Entry(1).label, std::string());
    QCOMPARE(f.Read(QStringLiteral("b.doc.txt")), QByteArray(common ? "N\r\nline\r\n" : "B\r\nline\r\n"));
    QCOMPARE(form->filesModel()->Entry(0).label, std::string(common ? "N" : "B"));
}

void PropertiesTest::renameRacesNeverReplace_data()
{
    QTest::addColumn<QString>("planted"); // what appears between the checks and the renames
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("after"); // name=content of every file then
    QTest::addColumn<QString>("rowName");
    QTest::newRow("the new name") << "b.doc"
                                  << "Не удалось переименовать «%1/a.doc» в «%1/b.doc». File exists."
                                  << QStringList{"a.doc=contents", "a.doc.txt=label\r\n", "b.doc=planted"} << "a.doc";
    QTest::newRow("the new description name: the file goes back")
        << "b.doc.txt"
        << "Не удалось переименовать «%1/a.doc.txt» в «%1/b.doc.txt». File exists."
        << QStringList{"a.doc=contents", "a.doc.txt=label\r\n", "b.doc.txt=planted"} << "a.doc";
    QTest::newRow("both, and the old name before the way back")
        << "b.doc.txt a.doc"
        << "Не удалось переименовать «%1/a.doc.txt» в «%1/b.doc.txt». File exists. Вернуть файлу прежнее имя тоже не "
           "удалось (File exists). Файл теперь «%1/b.doc», его файл описания — «%1/a.doc.txt»."
        << QStringList{"a.doc=planted", "a.doc.txt=label\r\n", "b.doc=contents", "b.doc.txt=planted"} << "b.doc";
}

// Another program puts a file at a name the rename checked a moment before: nothing is replaced,
// the file keeps its description file (it goes back when that cannot follow), and where even the
// way back is taken the message says where each of the two files now is.
void PropertiesTest::renameRacesNeverReplace()
{
    QFETCH(QString, planted);
    QFETCH(QString, message);
    QFETCH(QStringList, after);
    QFETCH(QString, rowName);
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("label\r\n")}});
    f.Write(QStringLiteral("a.doc"), "contents");
    const QStringList names = planted.split(QLatin1Char(' '));
    const std::string newNative = Native(f.Path(QStringLiteral("b.doc")));
    FileIoHook hook([&](catalog::FileIoStep step, const std::string& path) {
        // Right after the look at the name that is checked, or before the rename back.
        const bool checked = step == catalog::FileIoStep::Looked &&
                             ((path == newNative && names.contains(QStringLiteral("b.doc"))) ||
                              (path == newNative + ".txt" && names.contains(QStringLiteral("b.doc.txt"))));
        const bool wayBack = step == catalog::FileIoStep::Rename && path == Native(f.Path(QStringLiteral("a.doc"))) &&
                             names.contains(QStringLiteral("a.doc"));
        if (checked || wayBack) f.Write(QFile::decodeName(QByteArray::fromStdString(path)).mid(f.dir.path().size() + 1), "planted");
    });
    form->filesView()->SetSelectedFlags({1});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        FileEdit(dialog)->setText(QStringLiteral("b.doc"));
        Button(dialog, "bRename")->click();
        Button(dialog, "bCancel")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors, QStringList{message.arg(f.dir.path())});
    QStringList found;
    for (const QString& name : Listing(f))
        if (!name.startsWith(QStringLiteral("polochnik."))) found << name + QLatin1Char('=') + QString::fromLatin1(f.Read(name));
    QCOMPARE(found, after);
    QCOMPARE(form->filesModel()->Entry(0).name, rowName.toStdString());
}

// What the user does through the window (renames refused and done, a description typed, a
// common label given) and what the disk and the catalog file hold after the end.
void PropertiesTest::userViewThroughTheWindow()
{
    FormFixture f;
    auto form = Catalogued(f, {{QStringLiteral("a.doc"), QByteArray("A\r\nfirst\r\nsecond\r\n")},
                              {QStringLiteral("b.doc"), std::nullopt},
                              {QStringLiteral("c.doc"), QByteArray("C\r\n")}});
    f.Write(QStringLiteral("a.doc"), "bytes of a");
    f.Write(QStringLiteral("b.doc"), "bytes of b");
    f.Write(QStringLiteral("c.doc"), "bytes of c");
    f.Write(QStringLiteral("report.txt"), "my notes");
    form->filesView()->SetSelectedFlags({0, 1, 0});
    TfOptions* dialog = Options(*form);
    Answer answer(dialog, [&] {
        for (const QString& name : {QStringLiteral("report"), QStringLiteral("b.TXT"), QStringLiteral("c.doc"),
                                    QStringLiteral("b2.doc")}) {
            FileEdit(dialog)->setText(name);
            Button(dialog, "bRename")->click();
        }
        Memo(dialog)->setPlainText(QStringLiteral("описание b"));
        LabelBox(dialog)->setEditText(QStringLiteral("B"));
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(answer.ran && !answer.leftOpen);
    QCOMPARE(f.errors.size(), 3); // the three refused names
    // The file that has a description takes it along in a rename.
    form->filesView()->SetSelectedFlags({1, 0, 0});
    Answer second(dialog, [&] {
        FileEdit(dialog)->setText(QStringLiteral("a2.doc"));
        Button(dialog, "bRename")->click();
        Button(dialog, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(second.ran && !second.leftOpen);
    form->filesView()->SetSelectedFlags({1, 1, 1});
    TfLabel* label = Label(*form);
    Answer third(label, [&] {
        LabelBox(label)->setEditText(QStringLiteral("Общая"));
        Button(label, "bOk")->click();
    });
    ClickOptions(*form);
    QVERIFY(third.ran && !third.leftOpen);
    QCOMPARE(f.errors.size(), 3);
    form->FormDestroy();

    const QStringList expected = {
        QStringLiteral("a2.doc=bytes of a"),
        QStringLiteral("a2.doc.txt=") + QString::fromLatin1(Cp(QStringLiteral("Общая")) + "\r\nfirst\r\nsecond\r\n"),
        QStringLiteral("b2.doc=bytes of b"),
        QStringLiteral("b2.doc.txt=") + QString::fromLatin1(Cp(QStringLiteral("Общая")) + "\r\n" + Cp(QStringLiteral("описание b")) + "\r\n"),
        QStringLiteral("c.doc=bytes of c"),
        QStringLiteral("c.doc.txt=") + QString::fromLatin1(Cp(QStringLiteral("Общая")) + "\r\n"),
        QStringLiteral("polochnik.ini=") + QString::fromLatin1(Cp(f.Path(QStringLiteral("a2.doc"))) + "\r\n" +
                                                                Cp(f.Path(QStringLiteral("b2.doc"))) + "\r\n" +
                                                                Cp(f.Path(QStringLiteral("c.doc"))) + "\r\n"),
        // The program's own, of no text: its state file, and the journal of the changes since.
        QStringLiteral("polochnik.journal"),
        QStringLiteral("polochnik.state"),
        QStringLiteral("report.txt=my notes"),
    };
    QStringList found;
    for (const QString& name : Listing(f))
        found << (name == QLatin1String("polochnik.state") || name == QLatin1String("polochnik.journal")
                      ? name
                      : name + QLatin1Char('=') + QString::fromLatin1(f.Read(name)));
    QCOMPARE(found, expected);
}

QTEST_MAIN(PropertiesTest)
#include "properties_test.moc"
