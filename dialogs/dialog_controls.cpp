/*
 * Builds the buttons and label boxes the dialogs use, and centres their windows. A button from
 * MakeButton carries its own small event filter, which draws the icon once at creation and again
 * on a palette change. A label box is made empty by MakeLabelBox and loaded separately by
 * FillLabelBox, which can run again for each opening of a dialog. The widgets belong to the parent
 * passed in.
 */
#include "dialogs/dialog_controls.h"

#include "dialogs/glyphs.h"
#include "shell/native_path.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

namespace dialog_controls {
namespace {

// Redraws a button's picture in its text colour when the palette changes.
class GlyphColour : public QObject {
public:
    // The button is the parent, so it deletes this filter along with itself and MakeButton keeps
    // no pointer to it.
    GlyphColour(QPushButton* button, Glyph glyph) : QObject(button), glyph_(glyph) { Draw(button); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) Draw(static_cast<QPushButton*>(watched));
        // The event is only observed: false lets the button handle the palette change as well.
        return false;
    }

private:
    void Draw(QPushButton* button) const { button->setIcon(glyph_(button->palette().color(QPalette::ButtonText))); }
    Glyph glyph_;
};

} // namespace

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, Glyph glyph)
{
    auto* b = new QPushButton(text, parent);
    b->installEventFilter(new GlyphColour(b, glyph));
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(text);
    b->setIconSize(QSize(glyphs::kSize, glyphs::kSize));
    b->setAutoDefault(false);
    b->setDefault(false);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    return b;
}

QComboBox* MakeLabelBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("cbLabel"));
    box->setAccessibleName(QStringLiteral("Метка"));
    // Comes before setCompleter, which needs the line edit that this call creates.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // The default completer matches without regard to letter case and would put an item's
    // spelling over what was typed.
    box->setCompleter(nullptr);
    box->setMaxVisibleItems(8);
    return box;
}

void FillLabelBox(QComboBox* box, const std::vector<std::string>& labels)
{
    box->clear();
    QStringList items;
    items.reserve(static_cast<qsizetype>(labels.size()));
    for (const std::string& label : labels) items << shell::FromCp1251(label);
    box->addItems(items);
    // An editable box picks its first item by itself as it is filled.
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

void CentreOnDesktop(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize outer = window->frameGeometry().size();
    // The size includes the window's frame. With an area 1920 wide and a frame 245 wide, the
    // window starts (1920 - 245) / 2 = 837 pixels from the area's left. A frame larger than the
    // area gives a negative half, raised to 0, so the window starts at the area's edge.
    window->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                 area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

} // namespace dialog_controls
