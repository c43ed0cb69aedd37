/*
 * Filters drag events on the window and its drop-accepting children, so that local files reach one
 * callback before the widgets' own handling.
 */
#include "views/drop_target.h"

#include "catalogue/handed_paths.h"
#include "views/drag_out.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

DropTarget::DropTarget(QWidget* window, std::function<void(const QStringList& items)> take)
    : QObject(window), take_(std::move(take))
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    // Only children present now are covered, so the window's controls must be built first.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->acceptDrops()) w->installEventFilter(this);
}

bool DropTarget::eventFilter(QObject*, QEvent* event)
{
    if (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove && event->type() != QEvent::Drop)
        return false;
    // Drag-enter and drag-move events derive from QDropEvent, so one cast serves all three.
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* data = drop->mimeData();
    // Plain text goes on to the widget itself.
    if (!data->hasUrls()) return false;
    if (drag_out::FromThisProgram(data)) {
        // Returning true keeps the widget from accepting it after all.
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    if (event->type() == QEvent::Drop) {
        QStringList items;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) items << handed::FromUrl(url);
        // Added once the drop has finished, so the file manager is not kept waiting.
        if (!items.isEmpty()) take_(items);
    }
    return true;
}
