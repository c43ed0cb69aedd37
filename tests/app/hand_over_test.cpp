// The hand-over's own rules: one bus name per program file, only absolute paths taken, and
// handed paths added as a drop is, once no dialog is open.
#include "app/hand_over.h"
#include "app/list_models.h"
#include "app/main_form.h"
#include "form_fixture.h"
#include "shell/native_path.h"

#include <QDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

class HandOverTest : public QObject {
    Q_OBJECT
private slots:
    void serviceNamePerProgramFile();
    void openTakesAbsolutePathsOnly_data();
    void openTakesAbsolutePathsOnly();
    void handedPathsWaitForOpenDialog();
};

void HandOverTest::serviceNamePerProgramFile()
{
    FormFixture f;
    const QString program = f.Write(QStringLiteral("polochnik"));
    const QString other = f.Write(QStringLiteral("other/polochnik"));
    const QString link = f.Path(QStringLiteral("link"));
    QVERIFY(QFile::link(program, link));
    const QString name = InstanceHandOver::ServiceName(program);
    // A well-known bus name: dot-separated elements, none beginning with a digit.
    static const QRegularExpression valid(QStringLiteral("^org\\.polochnik\\.Polochnik\\.[A-Za-z_][A-Za-z0-9_]*$"));
    QVERIFY2(valid.match(name).hasMatch(), qPrintable(name));
    QVERIFY(name.size() <= 255);
    QCOMPARE(InstanceHandOver::ServiceName(link), name);         // one program file, one copy
    QVERIFY(InstanceHandOver::ServiceName(other) != name);       // each program file its own catalogue
    QCOMPARE(InstanceHandOver::ServiceName(program), name);      // stable
}

void HandOverTest::openTakesAbsolutePathsOnly_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("taken");
    QTest::newRow("absolute") << QStringList{QStringLiteral("/a/b.doc"), QStringLiteral("/c")} << true;
    QTest::newRow("none: the window only comes to the front") << QStringList{} << true;
    QTest::newRow("one relative") << QStringList{QStringLiteral("/a"), QStringLiteral("b.doc")} << false;
    QTest::newRow("empty") << QStringList{QString()} << false;
}

void HandOverTest::openTakesAbsolutePathsOnly()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, taken);
    QList<QStringList> handed;
    bool ending = false;
    InstanceHandOver handOver(QStringLiteral("org.polochnik.Polochnik.test"), [&](const QStringList& p, const QString& token) {
        if (ending) return false;
        handed << p << QStringList{token};
        return true;
    });
    QCOMPARE(handOver.Open(paths, QStringLiteral("token")), taken);
    QCOMPARE(handed, taken ? (QList<QStringList>{paths, {QStringLiteral("token")}}) : QList<QStringList>{});
    // A program that is ending takes nothing, so that the second start can say so.
    ending = true;
    QVERIFY(!handOver.Open(paths, QString()));
}

// A dialog open on the window (here any modal one) keeps handed paths waiting, as no drop can
// reach the window meanwhile; once it closes they are added, repeated names passed over.
void HandOverTest::handedPathsWaitForOpenDialog()
{
    FormFixture f;
    const QString one = f.Write(QStringLiteral("data/one.doc"), "1");
    f.Write(QStringLiteral("polochnik.ini"), QFile::encodeName(one) + "\r\n");
    f.Write(QStringLiteral("incoming/one.doc"), "again");
    f.Write(QStringLiteral("incoming/two.doc"), "2");
    auto form = f.Make();
    QCOMPARE(form->filesModel()->rows().size(), std::size_t{1});
    form->show();

    QDialog dialog(form.get());
    dialog.setModal(true);
    std::size_t rowsWhileOpen = 0;
    QTimer::singleShot(0, form.get(), [&] {
        form->QueueDrop({f.Path(QStringLiteral("incoming"))});
        QTimer::singleShot(700, form.get(), [&] {
            rowsWhileOpen = form->filesModel()->rows().size();
            dialog.accept();
        });
    });
    dialog.exec();
    QCOMPARE(rowsWhileOpen, std::size_t{1});
    QTRY_COMPARE(form->filesModel()->rows().size(), std::size_t{2});
    QCOMPARE(form->filesModel()->row(1).name, std::string("two.doc"));
    QVERIFY(!form->findChild<QLabel*>(QStringLiteral("stAll"))->text().isEmpty()); // totals recomputed
    // The one thing said: the row of the other one.doc that the duplicate pass removed.
    QCOMPARE(f.errors, QStringList{QStringLiteral("Эти строки убраны из списка, потому что файл с тем же именем уже есть в "
                                                  "списке (1); сами файлы не тронуты:\n%1 (остаётся %2)")
                                       .arg(f.Path(QStringLiteral("incoming/one.doc")), one)});
    form->FormDestroy();
}

QTEST_MAIN(HandOverTest)
#include "hand_over_test.moc"
