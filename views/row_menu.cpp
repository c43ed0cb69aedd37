/*
 * Builds the context menus, settles which rows they act on and shows them. NewMenu makes an empty
 * menu under its parent and Add appends one action per handler, so the order of the Add calls is
 * the order on screen. TakeRowUnder and Popup both take the point in viewport coordinates.
 */
#include "views/row_menu.h"

#include "views/list_view.h"

#include <QAction>
#include <QMenu>

namespace row_menu {
namespace {

QMenu* NewMenu(QWidget* parent, const char* name, const QString& title)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QString::fromLatin1(name));
    menu->setTitle(title);
    menu->setAccessibleName(title);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

// The handler is copied into the connection, so the struct it came from may be gone when the
// action fires. The menu needs a parent, as Qt refuses a connection whose context object is null.
void Add(QMenu* menu, const char* name, const QString& text, const std::function<void()>& run)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    // Run after the menu has closed, as a handler may open a modal dialog; the menu deletes
    // itself on closing, so the call is tied to the window.
    QObject::connect(action, &QAction::triggered, menu->parentWidget(), [run] { run(); }, Qt::QueuedConnection);
}

} // namespace

QMenu* FilesMenu(QWidget* parent, const FilesHandlers& h)
{
    QMenu* menu = NewMenu(parent, "pmFiles", QStringLiteral("Файлы"));
    Add(menu, "miOpen", QStringLiteral("Открыть"), h.open);
    Add(menu, "miShowInFolder", QStringLiteral("Показать в папке"), h.showInFolder);
    menu->addSeparator();
    Add(menu, "miOptions", QStringLiteral("Свойства"), h.properties);
    Add(menu, "miArch", QStringLiteral("В архив..."), h.toArchive);
    Add(menu, "miDel", QStringLiteral("Вычеркнуть"), h.strikeOut);
    return menu;
}

QMenu* ArchiveMenu(QWidget* parent, const ArchiveHandlers& h)
{
    QMenu* menu = NewMenu(parent, "pmArch", QStringLiteral("Архив"));
    Add(menu, "miArchProp", QStringLiteral("Свойства"), h.properties);
    Add(menu, "miArchDel", QStringLiteral("Вычеркнуть"), h.strikeOut);
    return menu;
}

bool TakeRowUnder(ListView& list, QPoint point)
{
    const QModelIndex index = list.indexAt(point);
    if (!index.isValid()) return false;
    const auto row = static_cast<std::size_t>(index.row());
    const std::vector<char>& flags = list.SelectedFlags();
    // A row already selected keeps the whole selection, so a menu over one of five selected rows
    // serves all five.
    if (row < flags.size() && flags[row]) return false;
    std::vector<char> only(static_cast<std::size_t>(list.model()->rowCount()), 0);
    only[row] = 1;
    list.SetSelectedFlags(std::move(only));
    // NoUpdate moves the current row alone and leaves the flags just set.
    list.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    return true;
}

void Popup(QMenu* menu, ListView& list, QPoint point)
{
    menu->popup(list.viewport()->mapToGlobal(point));
}

} // namespace row_menu
