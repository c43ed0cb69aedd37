#include "desktop/hand_over.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace {

const QString kInterface = QStringLiteral("org.polochnik.Polochnik");

} // namespace

QString InstanceHandOver::ServiceName(const QString& programPath)
{
    // Resolved, so that a link to the program file and the file itself are one copy, as their
    // catalogue is one. An element of a bus name may not begin with a digit, hence the letter.
    QString resolved = QFileInfo(programPath).canonicalFilePath();
    if (resolved.isEmpty()) resolved = QFileInfo(programPath).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(resolved), QCryptographicHash::Sha256);
    return kInterface + QStringLiteral(".p") + QString::fromLatin1(hash.toHex().left(12));
}

QString InstanceHandOver::ObjectPath() { return QStringLiteral("/org/polochnik/Polochnik"); }

InstanceHandOver::InstanceHandOver(QString serviceName, Receiver receiver, QObject* parent, const QDBusConnection& bus)
    : QObject(parent), serviceName_(std::move(serviceName)), receiver_(std::move(receiver)), bus_(bus)
{
}

InstanceHandOver::~InstanceHandOver() { StopServing(); }

void InstanceHandOver::StopServing()
{
    if (!serving_) return;
    serving_ = false;
    QDBusConnection bus = bus_;
    bus.unregisterService(serviceName_);
    bus.unregisterObject(ObjectPath());
}

bool InstanceHandOver::Serve()
{
    QDBusConnection bus = bus_;
    if (!bus.isConnected() || !bus.interface()) return false;
    if (!bus.registerObject(ObjectPath(), this, QDBusConnection::ExportScriptableSlots)) return false;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        serviceName_, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(ObjectPath());
        return false;
    }
    serving_ = true;
    return true;
}

QString InstanceHandOver::EndingError() { return kInterface + QStringLiteral(".Error.Ending"); }

InstanceHandOver::Handed InstanceHandOver::HandTo(const QString& serviceName, const QStringList& paths,
                                                  const QString& activationToken, int waitMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return Handed::Failed;
    // The first copy takes its name right after its lock; a start that comes in between waits.
    const QDeadlineTimer deadline(waitMs);
    while (!bus.interface()->isServiceRegistered(serviceName).value()) {
        if (deadline.hasExpired()) return Handed::Failed;
        QThread::msleep(50);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, ObjectPath(), kInterface, QStringLiteral("Open"));
    call << paths << activationToken;
    // The first copy answers between two files even while it loads or adds; a minute covers a
    // machine under load without leaving the user waiting on a copy that has hung.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 60000);
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == EndingError()) return Handed::Ending;
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool() ? Handed::Taken
                                                                                               : Handed::Failed;
}

bool InstanceHandOver::Open(const QStringList& paths, const QString& activationToken)
{
    if (calledFromDBus()) {
        // The session bus is the user's own, but nothing stops another account's process that
        // reaches its socket: paths to add come from this user only.
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (!uid.isValid() || uid.value() != ::getuid()) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Полочник принимает пути только от своего пользователя"));
            return false;
        }
    }
    for (const QString& path : paths)
        if (!QDir::isAbsolutePath(path) && !path.startsWith(QLatin1String("file:///"))) {
            if (calledFromDBus())
                sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Путь не полный: %1").arg(path));
            return false;
        }
    if (receiver_ && receiver_(paths, activationToken)) return true;
    if (calledFromDBus()) sendErrorReply(EndingError(), QStringLiteral("Полочник завершает работу"));
    return false;
}
