// A window that takes any drop, as a file manager or a chat does, and tells what it got: each
// URI percent-encoded on a line of its own, then the action it was given and those the source
// offered, then "END". With "--grab FILE" it saves a picture of the whole screen instead, for
// the test to find the rows it drags.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

const char* ActionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction: return "copy";
    case Qt::MoveAction: return "move";
    case Qt::LinkAction: return "link";
    default: return "none";
    }
}

class Target : public QWidget {
public:
    Target()
    {
        setObjectName(QStringLiteral("Цель"));
        setWindowTitle(QStringLiteral("Цель"));
        setAcceptDrops(true);
        resize(300, 300);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        // Whatever the source offers and proposes is taken as it is: the test judges it.
        event->acceptProposedAction();
        for (const QUrl& url : event->mimeData()->urls()) std::printf("%s\n", url.toEncoded().constData());
        std::printf("ACTION %s\nOFFERED", ActionName(event->dropAction()));
        for (Qt::DropAction a : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
            if (event->possibleActions() & a) std::printf(" %s", ActionName(a));
        std::printf("\nEND\n");
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--grab")
        return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    Target target;
    target.show();
    return app.exec();
}
