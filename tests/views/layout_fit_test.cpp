// Every window at the desktop's fonts from small to large and at a doubled scale: captions fit
// their controls, nothing is cut by its parent or covered by a neighbour, the design is never
// shrunk; and a dark theme shows the pictures, group boxes and the About panel.
#include "views/main_form.h"
#include "support/dialog_answer.h"
#include "dialogs/glyphs.h"
#include "dialogs/label_dialog.h"
#include "dialogs/options_dialog.h"
#include "dialogs/to_arch_dialog.h"
#include "support/form_fixture.h"
#include "views/window_place.h"
#include "widgets/anchors.h"
#include "widgets/caption_fit.h"
#include "widgets/window_fit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

bool HasCaption(const QWidget* w)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return !b->text().isEmpty();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->pixmap().isNull();
    return qobject_cast<const QGroupBox*>(w) || qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

// The visible controls with text under a window, the ones Qt builds inside its own (a combo
// box's field, a tab widget's buttons) left out.
QList<QWidget*> Captioned(QWidget* root)
{
    QList<QWidget*> found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (HasCaption(w)) found << w;
    }
    return found;
}

// Each caption fits its control; each control lies whole inside its parent and clear of its
// captioned neighbours.
void CheckWindow(QWidget* root, const QString& where, int atLeast)
{
    const QList<QWidget*> controls = Captioned(root);
    QVERIFY2(controls.size() >= atLeast, qPrintable(where));
    for (QWidget* w : controls) {
        const QString name = where + QLatin1Char('/') + w->objectName();
        QVERIFY2(caption_fit::Fits(w), qPrintable(name + QStringLiteral(" cuts its text: %1x%2")
                                                              .arg(w->width())
                                                              .arg(w->height())));
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(name + QStringLiteral(" leaves its parent")));
        for (QWidget* other : controls)
            if (other != w && other->parentWidget() == w->parentWidget())
                QVERIFY2(!w->geometry().intersects(other->geometry()),
                         qPrintable(name + QStringLiteral(" covers ") + other->objectName()));
    }
}

void Show(QWidget* w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

} // namespace

class LayoutFitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QApplication::setFont(defaultFont_); }
    void cleanup()
    {
        QApplication::setFont(defaultFont_);
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    void initTestCase() { defaultFont_ = QApplication::font(); }
    void captionsFit_data();
    void captionsFit();
    void firstPlaceFitsTheScreen();
    void windowComesBackWhereItWasLeft();
    void windowPlaceIsKeptAcrossRuns();
    void groupBoxTitleLeavesContentsClear();
    void darkThemeShowsPicturesAndFrames();

private:
    QFont defaultFont_;
};

void LayoutFitTest::captionsFit_data()
{
    QTest::addColumn<double>("points");
    for (double points : {8.0, 9.0, 11.0, 14.0}) QTest::newRow(qPrintable(QStringLiteral("%1 pt").arg(points))) << points;
    // The usual 9 points at a scale of 2 where the desktop scales fonts by their dots per inch.
    QTest::newRow("9 pt at scale 2") << 18.0;
}

void LayoutFitTest::captionsFit()
{
    QFETCH(double, points);
    QFont font = defaultFont_;
    font.setPointSizeF(points);
    QApplication::setFont(font);

    FormFixture f;
    auto form = f.Make();
    Show(form.get());
    QVERIFY(form->width() >= 552 && form->height() >= 626); // never below the design
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("pcMain"));
    const int captioned[] = {14, 0, 2, 2}; // the Statistics tab holds no captions of its own; About, the guide's two
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        CheckWindow(tabs->widget(i), tabs->widget(i)->objectName(), captioned[i]);
        const QFontMetrics fm = tabs->tabBar()->fontMetrics();
        QVERIFY2(tabs->tabBar()->tabRect(i).width() > fm.horizontalAdvance(tabs->tabText(i)), qPrintable(tabs->tabText(i)));
    }

    auto* options = form->findChild<TfOptions*>(QStringLiteral("fOptions"));
    QVERIFY(options->width() >= 436 && options->height() >= 270);
    options->Fill({"a.doc", "1,00 \xCC\xE1", "/home/", "", {"line"}, {}});
    Show(options);
    CheckWindow(options, QStringLiteral("fOptions"), 6);
    options->hide();
    bool checked = false;
    Answer answer(options, [&] {
        CheckWindow(options, QStringLiteral("fOptions archive view"), 4);
        checked = true;
        options->findChild<QPushButton*>(QStringLiteral("bOk"))->click();
    });
    options->ShowArchived({"a.doc", "1,00 \xCC\xE1", "\xC2 \xE0\xF0\xF5\xE8\xE2\xE5", "", {"line"}, {}});
    QVERIFY(checked);

    for (const char* name : {"fLabel", "fToArch"}) {
        auto* dialog = form->findChild<QDialog*>(QString::fromLatin1(name));
        QVERIFY(dialog);
        Show(dialog);
        CheckWindow(dialog, QString::fromLatin1(name), 3);
        dialog->hide();
    }
    const QSize designs[] = {{245, 77}, {348, 194}};
    QVERIFY(form->findChild<QDialog*>(QStringLiteral("fLabel"))->size().expandedTo(designs[0]) ==
            form->findChild<QDialog*>(QStringLiteral("fLabel"))->size());
    QVERIFY(form->findChild<QDialog*>(QStringLiteral("fToArch"))->size().expandedTo(designs[1]) ==
            form->findChild<QDialog*>(QStringLiteral("fToArch"))->size());
}

void LayoutFitTest::firstPlaceFitsTheScreen()
{
    struct Case {
        QSize client;
        QRect area;
        QRect expected; // the frame's top left, the client size
    };
    const Case cases[] = {
        // Room enough: the design's size, centred.
        {{552, 626}, {0, 0, 1280, 1024}, {{(1280 - 560) / 2, (1024 - 653) / 2}, QSize(552, 626)}},
        // A panel at the top and left: centred in what is left.
        {{552, 626}, {40, 30, 1240, 994}, {{40 + (1240 - 560) / 2, 30 + (994 - 653) / 2}, QSize(552, 626)}},
        // A grown window on a small screen: no larger than the free area, at its corner.
        {{900, 1000}, {0, 24, 1024, 744}, {{(1024 - 908) / 2, 24}, QSize(900, 744 - 27)}},
        {{1200, 500}, {100, 0, 800, 600}, {{100, (600 - 527) / 2}, QSize(800 - 8, 500)}},
    };
    for (const Case& c : cases) QCOMPARE(caption_fit::FirstPlace(c.client, QSize(8, 27), c.area), c.expected);
}

void LayoutFitTest::windowComesBackWhereItWasLeft()
{
    auto known = [](int x, int y, int w, int h, bool maximized = false) {
        catalog::WindowPlace p;
        p.known = true;
        p.x = x, p.y = y, p.width = w, p.height = h, p.maximized = maximized;
        return p;
    };
    struct Case {
        const char* what;
        catalog::WindowPlace place;
        QRect area;
        QRect expected; // the frame's top left, the client size
        bool maximized;
    };
    const Case cases[] = {
        {"nothing known: the design's size, centred", {}, {0, 0, 1280, 1024},
         {{(1280 - 560) / 2, (1024 - 653) / 2}, QSize(552, 626)}, false},
        {"where it was", known(300, 223, 600, 700), {0, 0, 1280, 1024}, {{296, 200}, QSize(600, 700)}, false},
        {"maximized: its place before", known(300, 223, 600, 700, true), {0, 0, 1280, 1024},
         {{296, 200}, QSize(600, 700)}, true},
        {"its bottom below the area: moved up to lie whole", known(300, 223, 700, 800), {0, 0, 1280, 1024},
         {{296, 1024 - 827}, QSize(700, 800)}, false},
        {"its screen gone: moved onto the area", known(2000, 1500, 700, 800), {0, 0, 1280, 1024},
         {{1280 - 708, 1024 - 827}, QSize(700, 800)}, false},
        {"above and left of the area", known(-500, -40, 700, 800), {0, 30, 1280, 994},
         {{0, 30}, QSize(700, 800)}, false},
        {"larger than the area: bounded", known(10, 40, 3000, 2000), {0, 0, 1024, 768},
         {{0, 0}, QSize(1024 - 8, 768 - 27)}, false},
        {"smaller than the design allows: the smallest size", known(100, 100, 50, 50), {0, 0, 1280, 1024},
         {{96, 100 - 23}, QSize(378, 405)}, false},
    };
    for (const Case& c : cases) {
        QWidget w;
        w.setMinimumSize(378, 405);
        w.resize(552, 626);
        const bool maximized = window_place::Restore(w, c.place, c.area, QSize(8, 27));
        QCOMPARE(QRect(w.pos(), w.size()), c.expected);
        QCOMPARE(maximized, c.maximized);
    }
}

void LayoutFitTest::windowPlaceIsKeptAcrossRuns()
{
    FormFixture f;
    {
        auto form = f.Make();
        Show(form.get());
        form->setGeometry(QRect(120, 90, 640, 700));
        QTRY_COMPARE(form->geometry(), QRect(120, 90, 640, 700));
        form->close();
        form->FormDestroy();
    }
    QVERIFY(QFileInfo::exists(f.Path(QStringLiteral("polochnik.state"))));
    auto again = f.Make();
    const catalog::WindowPlace& left = again->catalogue().LastState().window;
    QVERIFY(left.known);
    QCOMPARE(QRect(left.x, left.y, left.width, left.height), QRect(120, 90, 640, 700));
    QVERIFY(!left.maximized);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));

    // A window never shown leaves the place it found.
    again->FormDestroy();
    auto third = f.Make();
    QCOMPARE(QRect(third->catalogue().LastState().window.x, third->catalogue().LastState().window.y,
                   third->catalogue().LastState().window.width, third->catalogue().LastState().window.height),
             QRect(120, 90, 640, 700));

    // A damaged state file costs the place only, said once; the end writes a whole one again.
    third->FormDestroy();
    f.Write(QStringLiteral("polochnik.state"), QByteArray("POLOCHNIK-STATE\n\x01\x00\x00\x00garbage"));
    auto damaged = f.Make();
    ShowStartMessages(*damaged);
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].startsWith(QStringLiteral("Файл состояния программы не прочитан и пропущен")), qPrintable(f.errors[0]));
    QVERIFY(!damaged->catalogue().LastState().window.known);
    damaged->FormDestroy();
    f.errors.clear();
    auto mended = f.Make();
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

void LayoutFitTest::groupBoxTitleLeavesContentsClear()
{
    // A group box whose first control stands close below its title: the arrangement grows
    // downwards until the title's line clears it, and not sideways.
    QGroupBox box(QStringLiteral(" Заголовок "));
    box.resize(300, 100);
    Anchors anchors(&box, {300, 100});
    QWidget inside(&box);
    anchors.Place(&inside, {10, 8, 100, 60}, Anchors::Left | Anchors::Top);
    const double needed = (box.fontMetrics().height() + 2) / 8.0;
    QVERIFY(needed > 1);
    QCOMPARE(anchors.Growth(), QSizeF(1, needed));
    anchors.SetScale(anchors.Growth());
    QVERIFY(inside.y() >= box.fontMetrics().height() + 2);
}

void LayoutFitTest::darkThemeShowsPicturesAndFrames()
{
    QPalette dark;
    const QColor ground(0x30, 0x30, 0x30), text(0xEE, 0xEE, 0xEE), field(0x20, 0x20, 0x20);
    for (auto role : {QPalette::Window, QPalette::Button}) dark.setColor(role, ground);
    dark.setColor(QPalette::Base, field);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) dark.setColor(role, text);
    QApplication::setPalette(dark);

    // The buttons' pictures are outlined in the buttons' text colour.
    TfLabel label;
    auto glyphOf = [](QWidget* dialog, const char* name) {
        return dialog->findChild<QPushButton*>(QString::fromLatin1(name))->icon().pixmap(7, 7).toImage().convertToFormat(
            QImage::Format_ARGB32);
    };
    QCOMPARE(QColor(glyphOf(&label, "bOk").pixel(0, 2)), text);   // the check mark's outline
    QCOMPARE(QColor(glyphOf(&label, "bCancel").pixel(1, 0)), text); // the cross's outline
    QCOMPARE(QColor(glyphOf(&label, "bOk").pixel(2, 3)), QColor(0x00, 0x80, 0x00)); // still green inside
    // A theme changed while the program runs: drawn again.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QCoreApplication::processEvents();
    QCOMPARE(QColor(glyphOf(&label, "bOk").pixel(0, 2)), QColor(Qt::black));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    QCOMPARE(QColor(glyphOf(&label, "bOk").pixel(0, 2)), text);

    FormFixture f;
    auto form = f.Make();
    Show(form.get());
    // The About panel is the theme's field colour around the picture.
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("pcMain"));
    tabs->setCurrentIndex(3);
    QWidget* panel = form->findChild<QWidget*>(QStringLiteral("pAbout"));
    QCoreApplication::processEvents();
    const QImage about = panel->grab().toImage();
    QCOMPARE(QColor(about.pixel(about.width() - 5, about.height() - 5)), field);
    // The group boxes' titles are drawn in the light text colour on the dark ground.
    tabs->setCurrentIndex(0);
    for (const char* name : {"gb", "gbQuickSelect"}) {
        auto* box = form->findChild<QGroupBox*>(QString::fromLatin1(name));
        const QImage image = box->grab().toImage();
        int light = 0;
        for (int y = 0; y < box->fontMetrics().height() + 2; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) > 0xC0) ++light;
        QVERIFY2(light > 20, name);
    }
}

QTEST_MAIN(LayoutFitTest)
#include "layout_fit_test.moc"
