#pragma once
#include <QStringList>

class QMimeData;

// Files dragged out of the window to a file manager, a mail program or a chat.
namespace drag_out {

// What a drag of these files carries: their URIs and their paths as text, a path a line, with
// a mark of this program so that its own window does not take the drag back in.
QMimeData* FilesData(const QStringList& nativePaths);

// Whether a drag came out of this very program (another copy of it is a drag like any other).
bool FromThisProgram(const QMimeData* data);

} // namespace drag_out
