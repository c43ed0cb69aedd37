#pragma once
#include <QPoint>

#include <functional>

class ListView;
class QMenu;
class QWidget;

// The context menus of the Files and Archive rows: what they offer and in which order. The
// handlers are the window's own, the same the buttons run.
namespace row_menu {

struct FilesHandlers {
    std::function<void()> open;         // "Открыть"
    std::function<void()> showInFolder; // "Показать в папке"
    std::function<void()> properties;   // "Свойства"
    std::function<void()> toArchive;    // "В архив..."
    std::function<void()> strikeOut;    // "Вычеркнуть"
};

struct ArchiveHandlers {
    std::function<void()> properties; // "Свойства"
    std::function<void()> strikeOut;  // "Вычеркнуть"
};

// The menus, built afresh for each showing; they delete themselves once closed.
QMenu* FilesMenu(QWidget* parent, const FilesHandlers& handlers);
QMenu* ArchiveMenu(QWidget* parent, const ArchiveHandlers& handlers);

// A menu asked for over a row that is not selected acts on that row alone, as file managers
// do: it becomes the selection. True when the selection changed. (A point in the list's viewport.)
bool TakeRowUnder(ListView& list, QPoint point);

// Shows a menu beside the point of the list's viewport, without waiting for it to close.
void Popup(QMenu* menu, ListView& list, QPoint point);

} // namespace row_menu
