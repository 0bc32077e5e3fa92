#pragma once

// Skins: a skin is a Qt style sheet set on the whole application, so every
// open window changes at once.
//
// A skin file (".skn") holds the sheet either as plain UTF-8 text or
// compressed with qCompress (a 4-byte big-endian length of the text, then a
// zlib stream); the loader tells them apart by the zlib header after the
// length. A ".nsf.skn" file is the same, but leaves the window frames to the
// platform: the window manager draws frames here either way, so the flag is
// only remembered (SkinnableForm) for windows that draw their own.
//
// The built-in skin is the program's default look, a sheet compiled into the
// library; an empty stored skin means Qt's own look.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class TRqSkinData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString StoredSkin READ StoredSkin WRITE SetStoredSkin)
    Q_PROPERTY(bool SkinnableForm READ SkinnableForm WRITE SetSkinnableForm)
    Q_PROPERTY(QStringList ResourceStrs READ ResourceStrs WRITE SetResourceStrs)

public:
    explicit TRqSkinData(QObject *owner = nullptr);
    ~TRqSkinData() override;

    // The sheet in use; setting it applies it to the application at once.
    const QString &StoredSkin() const { return FStoredSkin; }
    void SetStoredSkin(const QString &sheet);
    void ClearStoredSkin() { SetStoredSkin({}); }

    // Loads a skin file and applies it; false (nothing changed) when the
    // file cannot be read or is not a skin.
    bool LoadFromCompressedFile(const QString &fileName);

    bool SkinnableForm() const { return FSkinnableForm; }
    void SetSkinnableForm(bool v) { FSkinnableForm = v; }

    // The skin's own texts ("SkinRes" names: "MSG_CAP_SHOWFLAG", "MSG_BTN_OK"
    // ...) as name=value lines; the engine merges the language's texts in.
    const QStringList &ResourceStrs() const { return FResourceStrs; }
    void SetResourceStrs(const QStringList &v) { FResourceStrs = v; }
    QString ResourceStr(const QString &name) const;

    // The program's default look.
    static QString BuiltinSkin();

    // Decodes the bytes of a skin file: plain or qCompress'd UTF-8.
    static std::optional<QString> DecodeSkinFile(const QByteArray &bytes);
    // Encodes a sheet as a compressed skin file.
    static QByteArray EncodeSkinFile(const QString &sheet);

private:
    void Apply();

    QString FStoredSkin;
    bool FSkinnableForm = true;
    QStringList FResourceStrs;
};
