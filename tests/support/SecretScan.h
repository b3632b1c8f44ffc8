#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Looks for secrets wherever they must never be: in texts and in every file under a folder. A
// secret is looked for as it is and in the forms a leak would take (base64, and for a PEM key
// every line of its body, the body joined and the DER it encodes).
class SecretScan final {
public:
    // A password or token, raw and in base64.
    void addSecret(const QString &label, const QByteArray &secret);
    // A PEM private key: its text, each body line, the body as one line, its DER in base64 (the
    // same) and the DER itself.
    void addPemKey(const QString &label, const QByteArray &pem);

    // "WHERE holds LABEL (FORM)" for each secret found in text.
    QStringList leaksIn(const QByteArray &text, const QString &where) const;
    // The same for every file under folder (hidden ones and those in subfolders included), except
    // files under the folders excluded; filesRead counts the files read.
    QStringList leaksInFiles(
        const QString &folder, const QStringList &excluded = {}, int *filesRead = nullptr) const;

private:
    struct Needle {
        QString label;
        QByteArray bytes;
    };
    void add(const QString &label, const QByteArray &bytes);

    QList<Needle> m_needles;
};
