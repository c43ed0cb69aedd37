#pragma once
#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;

// Files dropped anywhere on the main window are the window's: on the window itself and on the
// controls that would take them as text (the search field). Each drop's local files are handed
// on as items (catalogue/handed_paths.h); rows dragged out of this window and let go over it
// again are refused, as the window would list them twice.
class DropTarget : public QObject {
public:
    DropTarget(QWidget* window, std::function<void(const QStringList& items)> take);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QStringList&)> take_;
};
