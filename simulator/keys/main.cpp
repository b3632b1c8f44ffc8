// make-api-key [--key-id ID] FOLDER: makes an App Store Connect-style API key pair in FOLDER,
// AuthKey_ID.p8 (the private key, PKCS#8 PEM, mode 0600) and AuthKey_ID.pub (its public half),
// and prints the private key's path. An existing key is kept, so installing a root again does
// not invalidate the key a user already copied. The key id defaults to the simulator's test key.
#include "Es256.h"
#include "TestApiKey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>

namespace {

const int statusFailure = 1;
const int statusUsage = 2;

int fail(const QString &message)
{
    fprintf(stderr, "make-api-key: %s\n", qPrintable(message));
    return statusFailure;
}

bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(permissions)
        && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    QString keyID = QLatin1String(TestApiKey::keyID);
    if (arguments.size() == 3 && arguments.first() == QLatin1String("--key-id")) {
        keyID = arguments.at(1);
        arguments = arguments.mid(2);
    }
    // App Store Connect key ids are ten upper-case letters and digits.
    if (arguments.size() != 1
        || !QRegularExpression(QStringLiteral("^[A-Z0-9]{10}$")).match(keyID).hasMatch()) {
        fputs("usage: make-api-key [--key-id TEN_CAPITALS_OR_DIGITS] FOLDER\n", stderr);
        return statusUsage;
    }
    const QString folder = arguments.first();
    const QString privatePath = TestApiKey::privateKeyPath(folder, keyID);
    const QString publicPath = TestApiKey::publicKeyPath(folder, keyID);
    if (QFileInfo::exists(privatePath) && QFileInfo::exists(publicPath)) {
        printf("%s\n", qPrintable(privatePath));
        return 0;
    }
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create %1").arg(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Result<Es256::KeyPair> pair = Es256::generate();
    if (!pair)
        return fail(pair.error());
    if (!writeFile(privatePath, pair->privatePem, QFile::ReadOwner | QFile::WriteOwner)
        || !writeFile(publicPath, pair->publicPem,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return fail(QStringLiteral("cannot write the key in %1").arg(folder));
    printf("%s\n", qPrintable(privatePath));
    return 0;
}
