// The Archive tab's view of one archived entry in the properties dialog.
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "support/dialog_answer.h"
#include "dialogs/options_dialog.h"
#include "support/form_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Opens the properties dialog on entries of the Archive list and checks that it shows them, keeps
// nothing typed into it, and gives its controls back when a file's properties are opened next.
// WithArchive writes polochnik.arc before the form is made; a case then flags rows in lvArch and
// creates an Answer, whose callback works on the open dialog, before it triggers the opening. The
// cases read answer.ran straight after the trigger, so they rely on the dialog having run by the
// time that call returns.
const QByteArray kMb = QByteArray(" \xCC\xE1");

// Ends the whole program with the control's name if it is not found, so callers can use the result
// without a check.
template <class T>
T* Child(const QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no control %s", name);
    return found;
}

// Two archived entries, the first with a three-line description and a label.
std::unique_ptr<TMainForm> WithArchive(FormFixture& f)
{
    // The description is a single line of comma text, where quotes keep spaces and commas inside
    // an item: "line one",two,"three, four" stands for three lines. The second entry leaves
    // description and label empty.
    f.Write(QStringLiteral("polochnik.arc"), "a.doc\r\n1,50" + kMb + "\r\n\"line one\",two,\"three, four\"\r\n"
                                                 "Label\r\nb.doc\r\n0,00" + kMb + "\r\n\r\n\r\n");
    return f.Make();
}

} // namespace

class ArchiveViewTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheEntryAndStoresNothing();
    void doubleClickOpensIt();
    void noRowOrTwoRowsDoNothing();
    void propertiesAfterwardsShowTheirControls();
};

// Runs the dialog twice, closed once by its button and once by Esc, typing into it each time, and
// then compares the model and the file with what they held before.
void ArchiveViewTest::showsTheEntryAndStoresNothing()
{
    FormFixture f;
    auto form = WithArchive(f);
    auto* dialog = Child<TfOptions>(form.get(), "fOptions");
    const QByteArray before = f.Read(QStringLiteral("polochnik.arc"));
    form->findChild<ListView*>(QStringLiteral("lvArch"))->SetSelectedFlags({1, 0});
    for (const char* close : {"bOk", "esc"}) {
        Answer answer(dialog, [&] {
            QCOMPARE(Child<QLineEdit>(dialog, "stFile")->text(), QStringLiteral("a.doc"));
            QCOMPARE(Child<QLabel>(dialog, "stSize")->text(), QStringLiteral("1,50 Мб"));
            QCOMPARE(Child<QLabel>(dialog, "stPath")->text(), QStringLiteral("В архиве"));
            auto* memo = Child<QPlainTextEdit>(dialog, "mMemo");
            // Each line ends with a line break, the last one too.
            QCOMPARE(memo->toPlainText(), QStringLiteral("line one\ntwo\nthree, four\n"));
            QVERIFY(!Child<QComboBox>(dialog, "cbLabel")->isVisible());
            QVERIFY(!Child<QPushButton>(dialog, "bRename")->isVisible());
            QVERIFY(!Child<QPushButton>(dialog, "bCancel")->isVisible());
            // What is typed, even what no description file could hold, is discarded.
            Child<QLineEdit>(dialog, "stFile")->setText(QStringLiteral("typed.doc"));
            memo->setPlainText(QStringLiteral("typed ✓"));
            if (QByteArray(close) == "esc") QTest::keyClick(memo, Qt::Key_Escape);
            else QTest::mouseClick(Child<QPushButton>(dialog, "bOk"), Qt::LeftButton);
        });
        QTest::mouseClick(Child<QPushButton>(form.get(), "bArchProp"), Qt::LeftButton);
        QVERIFY(answer.ran);
        QVERIFY2(!answer.leftOpen, close);
        // The check mark typed above does not fit Windows-1251, so an attempt to store it could
        // show up here as an error.
        QVERIFY(f.errors.isEmpty());
    }
    QCOMPARE(form->archiveModel()->row(0).name, std::string("a.doc"));
    // The model still holds the raw comma text; it was split into lines only for display.
    QCOMPARE(form->archiveModel()->row(0).description, std::string("\"line one\",two,\"three, four\""));
    QCOMPARE(form->archiveModel()->row(0).label, std::string("Label"));
    // The exit step runs first, so that whatever it writes is on disk when the bytes are compared.
    form->FormDestroy();
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), before);
}

void ArchiveViewTest::doubleClickOpensIt()
{
    FormFixture f;
    auto form = WithArchive(f);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The Archive page must be in front before the row's rectangle is asked for, or the clicks
    // could miss it.
    form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(2);
    auto* arch = form->findChild<ListView*>(QStringLiteral("lvArch"));
    const QPoint second = arch->visualRect(arch->model()->index(1, 0)).center();
    auto* dialog = Child<TfOptions>(form.get(), "fOptions");
    QString shown;
    Answer answer(dialog, [&] { shown = Child<QLineEdit>(dialog, "stFile")->text(); });
    QTest::mouseClick(arch->viewport(), Qt::LeftButton, Qt::NoModifier, second);
    QTest::mouseDClick(arch->viewport(), Qt::LeftButton, Qt::NoModifier, second);
    QVERIFY(answer.ran);
    // The second row is used so that a dialog that always took the first entry would fail.
    QCOMPARE(shown, QStringLiteral("b.doc"));
}

void ArchiveViewTest::noRowOrTwoRowsDoNothing()
{
    FormFixture f;
    auto form = WithArchive(f);
    auto* dialog = Child<TfOptions>(form.get(), "fOptions");
    auto* arch = form->findChild<ListView*>(QStringLiteral("lvArch"));
    for (const std::vector<char>& flags : {std::vector<char>{0, 0}, std::vector<char>{1, 1}}) {
        arch->SetSelectedFlags(flags);
        Answer answer(dialog, [] {});
        form->bArchPropClick();
        // Gives a dialog opened with a delay the chance to run the callback before it is checked
        // that none did.
        QCoreApplication::processEvents();
        QVERIFY(!answer.ran);
    }
}

void ArchiveViewTest::propertiesAfterwardsShowTheirControls()
{
    FormFixture f;
    const QString file = f.Write(QStringLiteral("c.doc"));
    f.Write(QStringLiteral("polochnik.ini"), file.toUtf8() + "\r\n");
    auto form = WithArchive(f);
    auto* dialog = Child<TfOptions>(form.get(), "fOptions");
    form->findChild<ListView*>(QStringLiteral("lvArch"))->SetSelectedFlags({1, 0});
    {
        // The block ends this Answer before another is made for the same dialog.
        Answer answer(dialog, [] {});
        form->bArchPropClick();
        QVERIFY(answer.ran);
    }
    form->filesView()->SetSelectedFlags({1});
    bool visible = false;
    Answer answer(dialog, [&] {
        // Read inside the callback because a child counts as visible only while its dialog is
        // shown.
        visible = Child<QComboBox>(dialog, "cbLabel")->isVisible() && Child<QPushButton>(dialog, "bRename")->isVisible() &&
                  Child<QPushButton>(dialog, "bCancel")->isVisible();
    });
    form->bOptionsClick();
    QVERIFY(answer.ran);
    QVERIFY(visible);
}

QTEST_MAIN(ArchiveViewTest)
#include "archive_view_test.moc"
