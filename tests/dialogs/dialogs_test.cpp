// The two dialogs on their own: arrangement, pictures and keys.
#include "dialogs/glyphs.h"
#include "dialogs/label_dialog.h"
#include "dialogs/options_dialog.h"
#include "dialogs/typed_text.h"
#include "widgets/elided_label.h"

#include <QComboBox>
#include <QCompleter>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Finds a control by type and object name anywhere below parent. A missing name or a wrong type
// ends the whole test program through qFatal, so callers use the result without a null check.
// QVERIFY would not do here: on failure it returns without a value, which a function returning a
// pointer cannot.
template <class T = QWidget>
T* Child(const QWidget* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (!found) qFatal("no control %s", qPrintable(name));
    return found;
}

// The controls the Tab key visits, from the first focused one on.
QStringList TabOrder(QDialog& dialog, QWidget* first, int count)
{
    dialog.show();
    dialog.activateWindow();
    // Tab moves the focus within an active window. If the window never becomes active, this
    // one-entry list makes the caller's comparison fail and print the reason.
    if (!QTest::qWaitForWindowActive(&dialog)) return {QStringLiteral("not active")};
    first->setFocus();
    QStringList order;
    for (int i = 0; i < count; ++i) {
        // The name is noted before Tab is pressed, so the list starts with first itself. Asking
        // for one entry more than there are stops shows the wrap: TfOptions has six stops, and
        // with a count of 7 stFile stands at both ends.
        order << (dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString());
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    }
    dialog.hide();
    return order;
}

// The rectangle expected for the control with this object name, in its parent's coordinates, as
// geometry() gives them.
struct Place {
    const char* name;
    QRect rect;
};

// Every control at its design rectangle, then moved and stretched as its anchors say when the
// window grows by (dx, dy).
void CheckArrangement(QDialog& dialog, QSize client, const QList<Place>& places, const QList<Place>& grown)
{
    // Both lists are checked in one showing, and the dialog is hidden at the end so that the
    // caller can show it again for TabOrder. A failed check returns from this helper alone: the
    // test is marked as failed, but its caller goes on.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), client);
    for (const Place& p : places) QCOMPARE(Child(&dialog, QString::fromLatin1(p.name))->geometry(), p.rect);
    dialog.resize(client + QSize(100, 50));
    // Polled, because the new geometry may arrive with events handled after the resize call.
    for (const Place& p : grown) QTRY_COMPARE(Child(&dialog, QString::fromLatin1(p.name))->geometry(), p.rect);
    dialog.hide();
}

// Enter must not press a button from elsewhere in the dialog. QDialog clicks its default button on
// Enter, and a push button inside a dialog is autoDefault unless told otherwise, so both flags
// have to be off; the key tests below depend on it.
void CheckButtons(const QDialog& dialog)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
        QVERIFY(b->font().bold());
        QCOMPARE(b->iconSize(), QSize(7, 7));
        QVERIFY(!b->icon().isNull());
    }
}

// By default an editable QComboBox adds typed text to its list on Enter and completes words as
// they are typed. The first would change the list and the second the user's text, so both have to
// be off.
void CheckLabelBox(const QComboBox* box)
{
    QVERIFY(box->isEditable());
    QCOMPARE(box->insertPolicy(), QComboBox::NoInsert);
    QVERIFY(!box->completer());
}

// Texts go to the dialog in Windows-1251: the bytes CC E1 are the two Cyrillic letters of the size
// unit. The values are positional and must follow the order of the fields in Shown.
TfOptions::Shown Sample()
{
    return {"a.doc", "1,00 \xCC\xE1", "/home/", "B", {"line"}, {"A", "b"}};
}

} // namespace

// Qt Test runs the private slots in the order declared, and calls a slot ending in _data first to
// fill the rows for the slot of the same name. Each test builds its own objects, so none depends
// on what another left behind.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void optionsArrangement();
    void longFolderLosesItsMiddle();
    void labelArrangement();
    void glyphs();
    void optionsKeys_data();
    void optionsKeys();
    void labelKeys_data();
    void labelKeys();
    void memoText_data();
    void memoText();
};

void DialogsTest::optionsArrangement()
{
    TfOptions dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("fOptions"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Свойства"));
    // The second list is the first after growth by (100, 50). stFile and stPath widen by 100,
    // mMemo grows both ways from 414 by 149 to 514 by 199, the three buttons keep their size and
    // move with the bottom right corner, and stSize and cbLabel stay as they were.
    CheckArrangement(dialog, {436, 270},
                     {{"stSize", {8, 8, 89, 17}},  {"stFile", {104, 8, 288, 17}},  {"bRename", {400, 4, 24, 21}},
                      {"stPath", {8, 32, 415, 17}}, {"cbLabel", {8, 56, 233, 21}},  {"mMemo", {8, 80, 414, 149}},
                      {"bCancel", {243, 236, 83, 25}}, {"bOk", {339, 236, 83, 25}}},
                     {{"stSize", {8, 8, 89, 17}},  {"stFile", {104, 8, 388, 17}},  {"bRename", {500, 54, 24, 21}},
                      {"stPath", {8, 32, 515, 17}}, {"cbLabel", {8, 56, 233, 21}},  {"mMemo", {8, 80, 514, 199}},
                      {"bCancel", {343, 286, 83, 25}}, {"bOk", {439, 286, 83, 25}}});
    CheckButtons(dialog);
    CheckLabelBox(Child<QComboBox>(&dialog, "cbLabel"));
    QCOMPARE(Child<QPushButton>(&dialog, "bOk")->text(), QStringLiteral("Ok"));
    QCOMPARE(Child<QPushButton>(&dialog, "bCancel")->text(), QStringLiteral("Отмена"));
    QCOMPARE(Child<QPushButton>(&dialog, "bRename")->text(), QString());
    for (const char* name : {"stSize", "stPath"}) {
        auto* text = Child<QLabel>(&dialog, QString::fromLatin1(name));
        QVERIFY(text->font().bold());
        QCOMPARE(text->alignment(), Qt::AlignCenter);
        QCOMPARE(text->frameShadow(), QFrame::Sunken);
        QCOMPARE(text->focusPolicy(), Qt::NoFocus);
    }
    auto* memo = Child<QPlainTextEdit>(&dialog, "mMemo");
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // bOk can follow mMemo here only if Tab leaves the memo; by default QPlainTextEdit takes Tab
    // as text.
    QCOMPARE(TabOrder(dialog, Child(&dialog, "stFile"), 7),
             (QStringList{"stFile", "mMemo", "bOk", "bCancel", "cbLabel", "bRename", "stFile"}));
    // The first control in that order has the focus when the dialog first shows.
    TfOptions fresh;
    // A second dialog is needed, since TabOrder has already moved the focus about in the first.
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(fresh.focusWidget(), Child(&fresh, "stFile"));
}

void DialogsTest::labelArrangement()
{
    TfLabel dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("fLabel"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Общая метка"));
    // Here cbLabel keeps its 233 by 21 although the window widens; the two buttons move by the
    // full growth.
    CheckArrangement(dialog, {245, 77},
                     {{"cbLabel", {8, 8, 233, 21}}, {"bCancel", {58, 44, 83, 25}}, {"bOk", {154, 44, 83, 25}}},
                     {{"cbLabel", {8, 8, 233, 21}}, {"bCancel", {158, 94, 83, 25}}, {"bOk", {254, 94, 83, 25}}});
    CheckButtons(dialog);
    CheckLabelBox(Child<QComboBox>(&dialog, "cbLabel"));
    QCOMPARE(TabOrder(dialog, Child(&dialog, "bOk"), 4), (QStringList{"bOk", "cbLabel", "bCancel", "bOk"}));
    TfLabel fresh;
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(fresh.focusWidget(), Child(&fresh, "bOk"));
}

void DialogsTest::glyphs()
{
    // Converted so that both pictures are read in one format with an alpha channel. qRgb gives an
    // alpha of 255, so the colour comparisons below also demand opaque pixels.
    const QImage check = glyphs::CheckMark().pixmap(7, 7).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage cross = glyphs::Cross().pixmap(7, 7).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(check.size(), QSize(7, 7));
    QCOMPARE(cross.size(), QSize(7, 7));
    // The ground, the colour of the bottom-left pixel, is transparent.
    QCOMPARE(qAlpha(check.pixel(0, 6)), 0);
    QCOMPARE(qAlpha(cross.pixel(0, 6)), 0);
    QCOMPARE(qAlpha(cross.pixel(0, 0)), 0);
    QCOMPARE(check.pixel(2, 3), qRgb(0x00, 0x80, 0x00)); // green inside
    QCOMPARE(check.pixel(0, 2), qRgb(0, 0, 0));          // black outline
    QCOMPARE(cross.pixel(3, 3), qRgb(0xFF, 0x00, 0x00)); // red inside
    QCOMPARE(cross.pixel(1, 0), qRgb(0, 0, 0));
}

void DialogsTest::optionsKeys_data()
{
    QTest::addColumn<QString>("control"); // empty: the window itself, with no control focused
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    for (const char* control : {"stFile", "cbLabel", "mMemo", "bOk", "bCancel", "bRename", ""}) {
        // Esc closes from the memo and from the window itself, but not from the name edit, the
        // combo box or a button. The two Enter keys close from nowhere. Seven targets by three
        // keys make 21 rows.
        const bool escCloses = QByteArray(control) == "mMemo" || QByteArray(control).isEmpty();
        const QByteArray name = QByteArray(*control ? control : "window");
        QTest::newRow(name + " Esc") << QString::fromLatin1(control) << int(Qt::Key_Escape) << escCloses;
        QTest::newRow(name + " Enter") << QString::fromLatin1(control) << int(Qt::Key_Return) << false;
        QTest::newRow(name + " keypad Enter") << QString::fromLatin1(control) << int(Qt::Key_Enter) << false;
    }
}

void DialogsTest::optionsKeys()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(bool, closes);
    TfOptions dialog;
    int renames = 0;
    // Counts the calls, so that Enter in stFile or on bRename is seen not to start a rename.
    dialog.onRename = [&](const std::string&) { ++renames; };
    dialog.Fill(Sample());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // open() shows the dialog and returns at once; exec() would hold the test here until the
    // dialog closed.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget* target = &dialog;
    if (control.isEmpty()) {
        // The dialog may have given a control the focus on showing. It is cleared so that the key
        // sent to the window meets the case the empty name stands for.
        if (QWidget* focused = dialog.focusWidget()) focused->clearFocus();
    } else {
        target = Child(&dialog, control);
        target->setFocus();
    }
    // The key is sent to the target itself. If the target does not accept it, it passes on to the
    // parent, which is how the dialog gets to see a key pressed in a control.
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(dialog.isVisible(), !closes);
    // Closing by Esc has to count as exactly one rejection and never as an acceptance.
    QCOMPARE(rejected.count(), closes ? 1 : 0);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(renames, 0);
    QCOMPARE(Child<QLineEdit>(&dialog, "stFile")->text(), QStringLiteral("a.doc"));
}

void DialogsTest::labelKeys_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    // Four targets by three keys make 12 rows. There is no column for the outcome, because it is
    // the same in every row.
    for (const char* control : {"cbLabel", "bOk", "bCancel", ""}) {
        const QByteArray name = QByteArray(*control ? control : "window");
        for (const auto& [keyName, key] : {std::pair{"Esc", Qt::Key_Escape}, std::pair{"Enter", Qt::Key_Return},
                                           std::pair{"keypad Enter", Qt::Key_Enter}})
            QTest::newRow(name + " " + keyName) << QString::fromLatin1(control) << int(key);
    }
}

void DialogsTest::labelKeys()
{
    // This dialog has no key handler: neither key closes it.
    QFETCH(QString, control);
    QFETCH(int, key);
    TfLabel dialog;
    dialog.Fill({"A"});
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget* target = &dialog;
    if (control.isEmpty()) {
        if (QWidget* focused = dialog.focusWidget()) focused->clearFocus();
    } else {
        target = Child(&dialog, control);
        target->setFocus();
    }
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(dialog.isVisible());
    // finished is emitted on accepting and on rejecting alike, so a count of zero rules out both.
    QCOMPARE(finished.count(), 0);
}

void DialogsTest::memoText_data()
{
    // The second column is the expected text in Windows-1251 with CR LF breaks. LF, CR LF and
    // U+2028 each come out as one CR LF, so text that already has CR LF does not gain a second CR.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("lines") << "a\nb" << QByteArray("a\r\nb");
    QTest::newRow("break at the end") << "a\n" << QByteArray("a\r\n");
    QTest::newRow("Windows breaks") << "a\r\nb\r\n" << QByteArray("a\r\nb\r\n");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QByteArray("a\r\nb");
    // QPlainTextEdit's own toPlainText() turns a no-break space into an ordinary one, so its plain
    // result would fail this row.
    QTest::newRow("no-break space and tab") << QStringLiteral("\u00A0\tx") << QByteArray("\xA0\tx");
    // The last literal is in two pieces because a hex escape takes in every hex digit that
    // follows: unbroken, B9 and the digit 1 would be read as one number.
    QTest::newRow("Cyrillic") << QStringLiteral("Ёлка №1") << QByteArray("\xA8\xEB\xEA\xE0 \xB9" "1");
}

void DialogsTest::memoText()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, text);
    QPlainTextEdit memo;
    memo.setPlainText(typed);
    const typed_text::Result r = typed_text::Memo(&memo);
    // Checked first, because the text can be absent and is dereferenced on the next line.
    QVERIFY(r.text);
    QCOMPARE(QByteArray::fromStdString(*r.text), text);
    // Shift+Enter breaks the line too.
    memo.moveCursor(QTextCursor::End);
    // In a QPlainTextEdit this key puts in a line separator, not a new paragraph. It comes after
    // the row's own text, so the row "break at the end" finishes as a, CR LF, CR LF, z.
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&memo, QStringLiteral("z"));
    QCOMPARE(QByteArray::fromStdString(*typed_text::Memo(&memo).text), text + "\r\nz");
}


// A folder wider than its line keeps both ends and loses its middle, at every width; the whole
// path is its tooltip and what a screen reader reads.
void DialogsTest::longFolderLosesItsMiddle()
{
    TfOptions dialog;
    TfOptions::Shown shown;
    shown.name = "a.doc";
    shown.sizeText = "0,25 \xCC\xE1";
    std::string folder = "/home/user/";
    // The start has 11 characters, ten names take 8 each with their slash and two take 9, which
    // makes 109: too long for the 415 pixels of stPath.
    for (int i = 0; i < 12; ++i) folder += "folder" + std::to_string(i) + "/";
    shown.folder = folder;
    dialog.Fill(shown);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The cast gives access to ShownText(), the elided form; text() goes on holding the whole
    // path.
    auto* path = qobject_cast<ElidedLabel*>(Child<QLabel>(&dialog, "stPath"));
    QVERIFY(path);
    const QString whole = QString::fromStdString(folder);
    QCOMPARE(path->text(), whole);
    QCOMPARE(path->toolTip(), whole);
    QCOMPARE(QAccessible::queryAccessibleInterface(path)->text(QAccessible::Name), whole);
    QString shownText = path->ShownText();
    QVERIFY2(shownText.startsWith(QStringLiteral("/home/user/fol")) && shownText.endsWith(QStringLiteral("folder11/")) &&
                 shownText.contains(QChar(0x2026)),
             qPrintable(shownText));
    QVERIFY(path->fontMetrics().horizontalAdvance(shownText) <= path->contentsRect().width());
    // A wider window shows more of the middle, elided afresh.
    dialog.resize(dialog.width() + 150, dialog.height());
    const QString wider = path->ShownText();
    QVERIFY2(wider.size() > shownText.size() && wider.startsWith(QStringLiteral("/home/user/fol")) &&
                 wider.endsWith(QStringLiteral("folder11/")),
             qPrintable(wider));
    // A folder that fits shows whole.
    shown.folder = "/home/user/";
    // The same dialog is filled again, so the shown text and the accessible name both have to
    // follow the new folder, with nothing kept from the long one.
    dialog.Fill(shown);
    QCOMPARE(path->ShownText(), QStringLiteral("/home/user/"));
    QCOMPARE(QAccessible::queryAccessibleInterface(path)->text(QAccessible::Name), QStringLiteral("/home/user/"));
}

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it, as below.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
