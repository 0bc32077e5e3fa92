#include "framework/RqSkin.h"

#include "framework/RqSettings.h"

#include <QApplication>
#include <QFile>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

// Outside any namespace, as Q_INIT_RESOURCE requires: the built-in sheet lives
// in this static library, so its resource is registered by hand before use.
static void InitBuiltinSkinResource() {
    Q_INIT_RESOURCE(rqskin_builtin);
}

TRqSkinData::TRqSkinData(QObject *owner) : QObject(owner) {}

TRqSkinData::~TRqSkinData() = default;

void TRqSkinData::SetStoredSkin(const QString &sheet) {
    FStoredSkin = sheet;
    Apply();
}

void TRqSkinData::Apply() {
    // One sheet for the whole application: every open window follows at once.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(FStoredSkin);
}

bool TRqSkinData::LoadFromCompressedFile(const QString &fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<QString> sheet = DecodeSkinFile(file.readAll());
    if (!sheet)
        return false;
    SetStoredSkin(*sheet);
    return true;
}

QString TRqSkinData::ResourceStr(const QString &name) const {
    return RqListValue(FResourceStrs, name).value_or(QString());
}

QString TRqSkinData::BuiltinSkin() {
    static const bool registered = (InitBuiltinSkinResource(), true);
    Q_UNUSED(registered);
    QFile file(u":/lumafinch/skins/default.qss"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

std::optional<QString> TRqSkinData::DecodeSkinFile(const QByteArray &bytes) {
    QByteArray text = bytes;
    // qCompress: 4-byte big-endian length, then a zlib stream (its first
    // byte 0x78 for the usual window size). Plain text that happens to look
    // like that does not inflate and is read as it is.
    if (bytes.size() >= 6 && static_cast<unsigned char>(bytes.at(4)) == 0x78) {
        const quint32 length = (quint32(quint8(bytes.at(0))) << 24) |
                               (quint32(quint8(bytes.at(1))) << 16) |
                               (quint32(quint8(bytes.at(2))) << 8) | quint32(quint8(bytes.at(3)));
        if (length < 64u * 1024u * 1024u) {
            if (const QByteArray plain = qUncompress(bytes); qsizetype(length) == plain.size())
                text = plain;
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString sheet = utf8.decode(text);
    if (utf8.hasError() || sheet.contains(QChar(0)))
        return std::nullopt;
    return sheet;
}

QByteArray TRqSkinData::EncodeSkinFile(const QString &sheet) {
    return qCompress(sheet.toUtf8(), 9);
}
