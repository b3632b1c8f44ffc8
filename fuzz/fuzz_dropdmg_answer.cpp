// What DropDMG answers on the bus, as Kestrane reads it: the configuration names and the made
// image's path, from a reply or an error of any shape. The answer travels a real peer connection.

#include "DBusValues.h"
#include "PeerBus.h"
#include "job/DropDMGConfigurations.h"
#include "job/UploadArchive.h"

#include <QCoreApplication>
#include <QMutex>

namespace {

// The answer the answering end gives next, as fuzz bytes; the first byte says error or reply.
QMutex answerLock;
QByteArray nextAnswer;

const QStringList errorNames{QStringLiteral("com.c_command.DropDMG.Error.Failed"),
    QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
    QStringLiteral("x.y")};

// A reply QtDBus cannot send (a name it refuses) is replaced by an error, so no call waits.
void send(const QDBusConnection &connection, const QDBusMessage &call, const QDBusMessage &reply)
{
    if (!connection.send(reply))
        connection.send(call.createErrorReply(errorNames.first(), QStringLiteral("unsendable")));
}

void answer(const QDBusMessage &call, const QDBusConnection &connection)
{
    QByteArray bytes;
    {
        const QMutexLocker locker(&answerLock);
        bytes = nextAnswer;
    }
    FuzzInput input(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    const quint8 form = input.takeByte();
    if (form & 1) {
        QString text = QString::fromUtf8(input.rest());
        text.remove(QChar(0));
        send(connection, call, call.createErrorReply(errorNames.at((form >> 1) % errorNames.size()), text));
        return;
    }
    send(connection, call, call.createReply(DBusValues::valuesFrom(input, 3)));
}

PeerBus &peerBus()
{
    static PeerBus bus(answer);
    return bus;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    DBusValues::registerTypes();
    (void)peerBus();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        const QMutexLocker locker(&answerLock);
        nextAnswer = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    }
    const QDBusMessage reply = peerBus().call(DropDMGConfigurations::namesMethod, {});
    if (const std::optional<QStringList> names = DropDMGConfigurations::namesInReply(reply))
        (void)DropDMGConfigurations::sortedNames(*names);
    // The image counts only from the name's owner: the answering end, and someone else.
    for (const QString &owner : {reply.service(), QStringLiteral(":1.999")}) {
        const Outcome<QString, Failure> image = UploadArchive::dropDMGImageIn(reply, owner);
        require(image.ok() || !image.error().text.isEmpty());
    }
    return 0;
}
