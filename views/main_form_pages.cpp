#include "views/main_form_pages.h"

#include "desktop/guide_path.h"
#include "views/list_view.h"
#include "widgets/anchors.h"
#include "widgets/caption_fit.h"
#include "widgets/window_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

#include <cmath>

namespace {

constexpr QSize kPageDesignSize(544, 598);
constexpr int kL = Anchors::Left, kT = Anchors::Top, kR = Anchors::Right, kB = Anchors::Bottom;

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

QFont BoldFont(const QWidget* w)
{
    QFont f = w->font();
    f.setBold(true);
    return f;
}

// Every control is named for screen readers (AT-SPI) by its caption or, where it has none, by
// its role. A label that shows a value is read by that value, so it gets its role as its
// description only.
void NameForScreenReaders(QWidget* window)
{
    static const std::pair<const char*, const char*> roles[] = {
        {"pcMain", "Вкладки"},          {"qt_tabwidget_tabbar", "Вкладки"}, {"lvFiles", "Список файлов"}, {"lvLabels", "Список меток"},
        {"lvArch", "Список архива"},    {"edQuickSearch", "Строка поиска"},
        {"cbLabel", "Метка"},           {"iAbout", "О программе"},      {"edGuide", "Руководство пользователя"},
    };
    for (const auto& [name, role] : roles)
        if (auto* w = window->findChild<QWidget*>(QString::fromLatin1(name))) w->setAccessibleName(QString::fromUtf8(role));
    if (auto* totals = window->findChild<QWidget*>(QStringLiteral("stAll"))) totals->setAccessibleDescription(QStringLiteral("Итоги"));
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->accessibleName().isEmpty() && !b->text().isEmpty()) b->setAccessibleName(b->text().remove(QLatin1Char('&')));
    for (auto* g : window->findChildren<QGroupBox*>()) g->setAccessibleName(g->title().trimmed());
}

} // namespace

// The artwork is linked in from a static library: its resources must be registered by hand.
static void InitAssets() { Q_INIT_RESOURCE(assets); }

MainFormControls BuildMainFormControls(QMainWindow* window, const QString& programPath, SelectableRowsModel* filesRows,
                                       SelectableRowsModel* labels, SelectableRowsModel* archive)
{
    InitAssets();
    MainFormControls c;
    window->setObjectName(QStringLiteral("MainForm"));
    window->setWindowTitle(QStringLiteral("Полочник - версия 1.0"));
    // The design's outer sizes less its frame (8 x 27): client 552 x 626, smallest 378 x 405.
    window->resize(552, 626);

    c.pcMain = new QTabWidget(window);
    c.pcMain->setObjectName(QStringLiteral("pcMain"));
    window->setCentralWidget(c.pcMain);

    // Files tab.
    auto* files = new QWidget;
    files->setObjectName(QStringLiteral("Files"));
    auto* a = new Anchors(files, kPageDesignSize);
    c.lvFiles = new ListView(files);
    c.lvFiles->setObjectName(QStringLiteral("lvFiles"));
    c.lvFiles->SetRowsModel(filesRows);
    a->Place(c.lvFiles, {8, 8, 527, 254}, kL | kT | kR | kB);
    c.bDel = MakeButton(files, "bDel", QStringLiteral("Вычеркнуть"));
    a->Place(c.bDel, {249, 276, 112, 25}, kL | kB);
    c.stAll = new QLabel(files);
    c.stAll->setObjectName(QStringLiteral("stAll"));
    c.stAll->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c.stAll->setFont(BoldFont(c.stAll));
    a->Place(c.stAll, {8, 566, 527, 24}, kL | kR | kB);
    c.stCheck = new QLabel(c.stAll);
    c.stCheck->setObjectName(QStringLiteral("stCheck"));
    c.stCheck->setAccessibleName(QStringLiteral("Проверка списка"));
    c.stCheck->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.stCheck->hide();
    {
        auto* line = new QHBoxLayout(c.stAll);
        line->setContentsMargins(4, 0, 4, 0);
        line->addStretch(1);
        line->addWidget(c.stCheck);
    }
    c.bOptions = MakeButton(files, "bOptions", QStringLiteral("Свойства"));
    a->Place(c.bOptions, {9, 308, 112, 25}, kL | kB);
    c.bAddFiles = MakeButton(files, "bAddFiles", QStringLiteral("Добавить файлы"));
    a->Place(c.bAddFiles, {9, 276, 112, 25}, kL | kB);
    c.bAddFolder = MakeButton(files, "bAddFolder", QStringLiteral("Добавить папку"));
    a->Place(c.bAddFolder, {129, 276, 112, 25}, kL | kB);

    auto* gb = new QGroupBox(QStringLiteral(" Быстрый поиск "), files);
    gb->setObjectName(QStringLiteral("gb"));
    a->Place(gb, {8, 338, 527, 135}, kL | kR | kB);
    auto* ga = new Anchors(gb, {527, 135});
    c.edQuickSearch = new QLineEdit(gb);
    c.edQuickSearch->setObjectName(QStringLiteral("edQuickSearch"));
    ga->Place(c.edQuickSearch, {64, 24, 449, 21}, kL | kT | kR);
    auto* searchLabel = new QLabel(QStringLiteral("Строка"), gb);
    searchLabel->setObjectName(QStringLiteral("edQuickSearchLabel"));
    searchLabel->setFont(BoldFont(searchLabel));
    searchLabel->setBuddy(c.edQuickSearch);
    // Its text ends 10 pixels left of the edit; it may take the room from just inside the group
    // box's frame on, where the desktop's font is wider than the design's.
    searchLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ga->Place(searchLabel, {4, 24, 64 - 10 - 4, 21}, kL | kT);
    c.cbQSFileName = new QCheckBox(QStringLiteral("Имя файла"), gb);
    c.cbQSFileName->setObjectName(QStringLiteral("cbQSFileName"));
    c.cbQSFileName->setChecked(true);
    ga->Place(c.cbQSFileName, {32, 56, 105, 17}, kL | kT);
    c.cbQSPath = new QCheckBox(QStringLiteral("Путь"), gb);
    c.cbQSPath->setObjectName(QStringLiteral("cbQSPath"));
    ga->Place(c.cbQSPath, {32, 80, 105, 17}, kL | kT);
    c.cbQSDesc = new QCheckBox(QStringLiteral("Описание"), gb);
    c.cbQSDesc->setObjectName(QStringLiteral("cbQSDesc"));
    ga->Place(c.cbQSDesc, {32, 104, 105, 17}, kL | kT);

    auto* gbQuickSelect = new QGroupBox(QStringLiteral(" Быстрое выделение "), files);
    gbQuickSelect->setObjectName(QStringLiteral("gbQuickSelect"));
    a->Place(gbQuickSelect, {8, 485, 527, 73}, kL | kR | kB);
    auto* qa = new Anchors(gbQuickSelect, {527, 73});
    auto* lbQSLabel = new QLabel(QStringLiteral("Метка"), gbQuickSelect);
    lbQSLabel->setObjectName(QStringLiteral("lbQSLabel"));
    // Centred on the combo box beside it; it may take the room up to 8 pixels before the box.
    qa->Place(lbQSLabel, {16, 28, 80 - 8 - 16, 21}, kL | kT);
    c.cbLabel = new QComboBox(gbQuickSelect);
    c.cbLabel->setObjectName(QStringLiteral("cbLabel"));
    c.cbLabel->setEditable(false);
    c.cbLabel->setInsertPolicy(QComboBox::NoInsert);
    qa->Place(c.cbLabel, {80, 28, 431, 21}, kL | kT | kR);
    c.bArch = MakeButton(files, "bArch", QStringLiteral("В архив..."));
    a->Place(c.bArch, {249, 308, 112, 25}, kL | kB);

    QWidget::setTabOrder(c.lvFiles, c.bDel);
    QWidget::setTabOrder(c.bDel, c.bOptions);
    QWidget::setTabOrder(c.bOptions, c.bAddFiles);
    QWidget::setTabOrder(c.bAddFiles, c.bAddFolder);
    QWidget::setTabOrder(c.bAddFolder, c.edQuickSearch);
    QWidget::setTabOrder(c.edQuickSearch, c.cbQSFileName);
    QWidget::setTabOrder(c.cbQSFileName, c.cbQSPath);
    QWidget::setTabOrder(c.cbQSPath, c.cbQSDesc);
    QWidget::setTabOrder(c.cbQSDesc, c.cbLabel);
    QWidget::setTabOrder(c.cbLabel, c.bArch);

    // Statistics tab.
    auto* stat = new QWidget;
    stat->setObjectName(QStringLiteral("tshStat"));
    auto* sa = new Anchors(stat, kPageDesignSize);
    c.lvLabels = new ListView(stat);
    c.lvLabels->setObjectName(QStringLiteral("lvLabels"));
    c.lvLabels->SetRowsModel(labels);
    c.lvLabels->SetSelectionShownWithoutFocus(false);
    sa->Place(c.lvLabels, {8, 8, 529, 584}, kL | kT | kR | kB);

    // Archive tab.
    auto* arch = new QWidget;
    arch->setObjectName(QStringLiteral("tshArchive"));
    auto* aa = new Anchors(arch, kPageDesignSize);
    c.lvArch = new ListView(arch);
    c.lvArch->setObjectName(QStringLiteral("lvArch"));
    c.lvArch->SetRowsModel(archive);
    aa->Place(c.lvArch, {8, 8, 527, 547}, kL | kT | kR | kB);
    c.bArchDel = MakeButton(arch, "bArchDel", QStringLiteral("Вычеркнуть"));
    aa->Place(c.bArchDel, {9, 564, 120, 25}, kL | kB);
    c.bArchProp = MakeButton(arch, "bArchProp", QStringLiteral("Свойства"));
    aa->Place(c.bArchProp, {137, 564, 120, 25}, kL | kB);
    QWidget::setTabOrder(c.lvArch, c.bArchDel);
    QWidget::setTabOrder(c.bArchDel, c.bArchProp);

    // About tab: the picture at the top left of a white panel.
    auto* about = new QWidget;
    about->setObjectName(QStringLiteral("tshAbout"));
    auto* pAbout = new QWidget(about);
    pAbout->setObjectName(QStringLiteral("pAbout"));
    pAbout->setAutoFillBackground(true);
    // White as a text field is white, and dark where the theme makes fields dark.
    pAbout->setBackgroundRole(QPalette::Base);
    auto* ab = new Anchors(about, kPageDesignSize);
    ab->Place(pAbout, {0, 0, kPageDesignSize.width(), kPageDesignSize.height()}, kL | kT | kR | kB);
    auto* iAbout = new QLabel(pAbout);
    iAbout->setObjectName(QStringLiteral("iAbout"));
    const QPixmap picture(QStringLiteral(":/assets/about.jpg"));
    iAbout->setPixmap(picture);
    iAbout->setGeometry(0, 0, picture.width(), picture.height());
    // Below the picture, where the user's guide is. The path is a read-only field: it can be
    // copied, and a long one scrolls instead of widening the window.
    auto* pa = new Anchors(pAbout, kPageDesignSize);
    auto* lbGuide = new QLabel(QStringLiteral("Руководство пользователя:"), pAbout);
    lbGuide->setObjectName(QStringLiteral("lbGuide"));
    pa->Place(lbGuide, {8, 316, 528, 17}, kL | kT);
    auto* edGuide = new QLineEdit(GuidePath(QFileInfo(programPath).path()), pAbout);
    edGuide->setObjectName(QStringLiteral("edGuide"));
    edGuide->setReadOnly(true);
    edGuide->setFrame(false);
    edGuide->setCursorPosition(0);
    edGuide->setToolTip(edGuide->text());
    lbGuide->setBuddy(edGuide);
    // A frameless field keeps two pixels before its text: the path starts under the caption.
    pa->Place(edGuide, {6, 336, 530, 21}, kL | kT | kR);

    c.pcMain->addTab(files, QStringLiteral("Файлы"));
    c.pcMain->addTab(stat, QStringLiteral("Статистика"));
    c.pcMain->addTab(arch, QStringLiteral("Архив"));
    c.pcMain->addTab(about, QStringLiteral("О программе"));
    c.pcMain->setCurrentIndex(0);

    NameForScreenReaders(window);

    // With a larger desktop font or scale the whole arrangement grows until every caption fits.
    const QSizeF growth = caption_fit::FitWindow(window, QSize(552, 626));
    window->setMinimumSize(QSize(int(std::ceil((386 - 8) * growth.width())), int(std::ceil((432 - 27) * growth.height()))));

    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) icon.addFile(QStringLiteral(":/assets/icon-%1.png").arg(size), QSize(size, size));
    window->setWindowIcon(icon);

    return c;
}
