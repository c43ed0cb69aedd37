/*
 * Builds the data of an outgoing drag, stamped with the process id that a later check compares.
 */
#include "views/drag_out.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>

namespace drag_out {
namespace {

const QString kMark = QStringLiteral("application/x-polochnik-dragged-rows");

QByteArray ThisProgram()
{
    // Two running copies have different ids, so another copy's mark is found but does not match.
    return QByteArray::number(QCoreApplication::applicationPid());
}

} // namespace

QMimeData* FilesData(const QStringList& nativePaths)
{
    // The caller owns the result.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    urls.reserve(nativePaths.size());
    for (const QString& path : nativePaths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    data->setText(nativePaths.join(QLatin1Char('\n')));
    data->setData(kMark, ThisProgram());
    return data;
}

bool FromThisProgram(const QMimeData* data)
{
    return data && data->hasFormat(kMark) && data->data(kMark) == ThisProgram();
}

} // namespace drag_out
