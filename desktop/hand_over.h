#pragma once
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Hand-over between copies of the program on the session bus. Each program file keeps its own
// catalogue, so the first copy started from a program file owns a bus name of that file's own;
// a second start from the same file hands its command-line paths to it and ends, and the first
// adds them as a drop would and comes to the front.
class InstanceHandOver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.polochnik.Polochnik")
public:
    // The bus name of the copy running from this program file: the application id and a short
    // hash of the file's resolved path.
    static QString ServiceName(const QString& programPath);
    // The path of the object that takes the calls.
    static QString ObjectPath();

    // Takes paths handed over by a second start (possibly none: the window only comes to the
    // front); false when they cannot be taken any more, as the program is ending.
    using Receiver = std::function<bool(const QStringList& paths, const QString& activationToken)>;

    // On the session bus, or the bus given (tests start buses of their own).
    InstanceHandOver(QString serviceName, Receiver receiver, QObject* parent = nullptr,
                     const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~InstanceHandOver() override;

    // For the first copy: owns the name and takes calls. False without a session bus or when
    // another process owns the name; the program then runs without hand-over.
    bool Serve();
    // Gives the name up, so that nothing is handed to a copy that is saving and ending.
    void StopServing();

    // What became of a hand-over.
    enum class Handed {
        Taken,  // the first copy has the paths
        Ending, // the first copy is closing and takes nothing more
        Failed, // no bus, nobody came to own the name, or the call failed
    };
    // For a second copy: hands the absolute paths (and the desktop's activation token, if any)
    // to the copy that owns the name, waiting at most waitMs for a copy to own it. Unless Taken,
    // the caller says so itself.
    static Handed HandTo(const QString& serviceName, const QStringList& paths, const QString& activationToken,
                         int waitMs = 3000);

    // The error a copy that is ending answers with.
    static QString EndingError();

public slots:
    // Called over the bus by a second copy. Only the same user may call, and only absolute paths
    // (or file: URLs, for names whose bytes are no text) are taken; true once the receiver has
    // taken the paths.
    Q_SCRIPTABLE bool Open(const QStringList& paths, const QString& activationToken);

private:
    QString serviceName_;
    Receiver receiver_;
    QDBusConnection bus_;
    bool serving_ = false;
};
