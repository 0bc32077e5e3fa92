#include "photo/PhotoMeta.h"

#include "photo/PhotoExiv2.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>
#include <QStringList>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// exiv2 reports problems it recovers from through its log rather than by throwing. The
// handler is process-wide; each step collects what its own thread reports.
struct TMessage {
    int Level;
    QString Text;
};
thread_local QList<TMessage> *tMessages = nullptr;

void CollectMessage(int aLevel, const char *aText) {
    if (!tMessages || aLevel < Exiv2::LogMsg::warn || !aText)
        return;
    tMessages->append({aLevel, QString::fromUtf8(aText).trimmed()});
}

// Collects exiv2's messages for the time the object lives.
class TMessageScope {
public:
    TMessageScope() : FOuter(tMessages) { tMessages = &FMessages; }
    ~TMessageScope() { tMessages = FOuter; }
    TMessageScope(const TMessageScope &) = delete;
    TMessageScope &operator=(const TMessageScope &) = delete;

    // The first message that says a block of metadata could not be read; warnings about
    // a part of it (an odd maker note, a tag of an unknown type) leave what was read
    // usable.
    QString Damage() const {
        for (const TMessage &m : FMessages) {
            if (m.Level >= Exiv2::LogMsg::error || m.Text.contains(u"Failed to"_s))
                return m.Text;
        }
        return {};
    }

private:
    QList<TMessage> FMessages;
    QList<TMessage> *FOuter;
};

// Text stored without a stated character set: UTF-8 when it is valid UTF-8, otherwise
// ISO-8859-1 (what older cameras and tools wrote).
QString LooseText(const std::string &aBytes) {
    const QByteArray bytes = QByteArray::fromStdString(aBytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    // Fixed-length fields come padded with zeros or blanks.
    while (!text.isEmpty() && (text.back() == QChar(0) || text.back().isSpace()))
        text.chop(1);
    return text.trimmed();
}

QString XmpText(const Exiv2::XmpData &aXmp, const char *aKey) {
    const auto it = aXmp.findKey(Exiv2::XmpKey(aKey));
    if (it == aXmp.end())
        return {};
    if (const auto *alt = dynamic_cast<const Exiv2::LangAltValue *>(&it->value())) {
        // The default language first, then the first language that has a text.
        const auto def = alt->value_.find("x-default");
        if (def != alt->value_.end() && !LooseText(def->second).isEmpty())
            return LooseText(def->second);
        for (const auto &entry : alt->value_) {
            const QString text = LooseText(entry.second);
            if (!text.isEmpty())
                return text;
        }
        return {};
    }
    return LooseText(it->toString());
}

bool IsLocationKey(const Exiv2::Exifdatum &aDatum) {
    return aDatum.groupName() == "GPSInfo" || aDatum.key() == "Exif.Image.GPSTag";
}

bool IsLocationKey(const Exiv2::Xmpdatum &aDatum) {
    return aDatum.key().rfind("Xmp.exif.GPS", 0) == 0;
}

template <typename Data> bool HasLocation(const Data &aData) {
    for (const auto &datum : aData) {
        if (IsLocationKey(datum))
            return true;
    }
    return false;
}

template <typename Data> void EraseLocation(Data &aData) {
    for (auto it = aData.begin(); it != aData.end();) {
        if (IsLocationKey(*it))
            it = aData.erase(it);
        else
            ++it;
    }
}

// Opens and reads aPath's metadata; the problem when it cannot be read whole.
QString ReadImage(const QString &aPath, Exiv2::Image::AutoPtr &aImage) {
    TMessageScope scope;
    try {
        aImage = Exiv2::ImageFactory::open(aPath.toStdString());
        if (!aImage.get())
            return u"the file cannot be opened"_s;
        aImage->readMetadata();
    } catch (const std::exception &e) {
        aImage.reset();
        return QString::fromUtf8(e.what());
    }
    const QString damage = scope.Damage();
    if (!damage.isEmpty())
        aImage.reset();
    return damage;
}

// Sets an EXIF number in place when the tag is there, keeping its type.
void UpdateExifNumber(Exiv2::ExifData &aExif, const char *aKey, long aValue) {
    const auto it = aExif.findKey(Exiv2::ExifKey(aKey));
    if (it == aExif.end())
        return;
    if (it->typeId() == Exiv2::unsignedShort)
        it->setValue(std::to_string(aValue));
    else
        *it = static_cast<uint32_t>(aValue);
}

void UpdateXmpText(Exiv2::XmpData &aXmp, const char *aKey, long aValue) {
    const auto it = aXmp.findKey(Exiv2::XmpKey(aKey));
    if (it != aXmp.end())
        it->setValue(std::to_string(aValue));
}

// The XMP toolkit is not thread-safe by itself: exiv2 takes this lock around each use.
std::recursive_mutex gXmpMutex;

void LockXmp(void *, bool aLock) {
    if (aLock)
        gXmpMutex.lock();
    else
        gXmpMutex.unlock();
}

} // namespace

void PhotoMetaInitialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(LockXmp, nullptr);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(CollectMessage);
    });
}

bool IsCameraPlaceholder(const QString &aText) {
    // Written by cameras into every photo, in place of a description.
    static const char *const kPlaceholders[] = {
        "OLYMPUS DIGITAL CAMERA",
        "SONY DSC",
        "KODAK Digital Still Camera",
        "MINOLTA DIGITAL CAMERA",
        "KONICA MINOLTA DIGITAL CAMERA",
        "SAMSUNG DIGITAL CAMERA",
        "DIGITAL CAMERA",
        "Digital Camera",
        "Exif_JPEG_PICTURE",
        "Exif JPEG",
        "SAMSUNG",
        "Samsung Digimax",
        "Nikon",
        "DCIM",
        "default",
        "Untitled",
        "LEAD Technologies Inc. V1.01",
        "Created with GIMP",
    };
    const QString text = aText.simplified();
    for (const char *placeholder : kPlaceholders) {
        if (text.compare(QLatin1StringView(placeholder), Qt::CaseInsensitive) == 0)
            return true;
    }
    // Some cameras fill the field with a run of one character.
    return !text.isEmpty() && text.count(text.front()) == text.size() &&
           !text.front().isLetterOrNumber();
}

TPhotoTexts ReadPhotoTexts(const QString &aPath) {
    TPhotoTexts texts;
    Exiv2::Image::AutoPtr image;
    texts.Problem = ReadImage(aPath, image);
    if (!image.get())
        return texts;
    try {
        const Exiv2::XmpData &xmp = image->xmpData();
        const Exiv2::IptcData &iptc = image->iptcData();
        const Exiv2::ExifData &exif = image->exifData();
        QStringList candidates;
        candidates << XmpText(xmp, "Xmp.dc.description");
        const auto caption = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
        if (caption != iptc.end()) {
            // IPTC says when its texts are UTF-8 (ESC % G); otherwise they are guessed.
            const auto charset = iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
            const bool utf8 = charset != iptc.end() && charset->toString() == "\x1b%G";
            candidates << (utf8 ? QString::fromStdString(caption->toString()).trimmed()
                                : LooseText(caption->toString()));
        }
        const auto description = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageDescription"));
        if (description != exif.end())
            candidates << LooseText(description->toString());
        for (const QString &candidate : candidates) {
            if (!candidate.isEmpty() && !IsCameraPlaceholder(candidate)) {
                texts.Caption = candidate;
                break;
            }
        }
        texts.AltText = XmpText(xmp, "Xmp.iptc.AltTextAccessibility");
    } catch (const std::exception &e) {
        texts.Problem = QString::fromUtf8(e.what());
    }
    return texts;
}

TMetaStep FindLocation(const QString &aPath) {
    TMetaStep step;
    Exiv2::Image::AutoPtr image;
    step.Problem = ReadImage(aPath, image);
    if (!image.get())
        return step;
    step.Ok = true;
    step.Changed = HasLocation(image->exifData()) || HasLocation(image->xmpData());
    return step;
}

TMetaStep RemoveLocation(const QString &aPath) {
    TMetaStep step;
    Exiv2::Image::AutoPtr image;
    step.Problem = ReadImage(aPath, image);
    if (!image.get())
        return step;
    if (!HasLocation(image->exifData()) && !HasLocation(image->xmpData())) {
        step.Ok = true;
        return step;
    }
    TMessageScope scope;
    try {
        EraseLocation(image->exifData());
        EraseLocation(image->xmpData());
        image->writeMetadata();
    } catch (const std::exception &e) {
        step.Problem = QString::fromUtf8(e.what());
        return step;
    }
    step.Ok = step.Changed = true;
    return step;
}

TMetaStep CopyMetadataToFitted(const QString &aSource, const QString &aTarget, QSize aSize,
                               bool aRemoveLocation) {
    TMetaStep step;
    Exiv2::Image::AutoPtr source;
    step.Problem = ReadImage(aSource, source);
    if (!source.get())
        return step;
    TMessageScope scope;
    try {
        Exiv2::ExifData exif = source->exifData();
        Exiv2::XmpData xmp = source->xmpData();
        const Exiv2::IptcData &iptc = source->iptcData();
        if (aRemoveLocation) {
            EraseLocation(exif);
            EraseLocation(xmp);
        }
        // The picture is upright now and of a new size; a thumbnail of the old one would
        // only add bytes.
        Exiv2::ExifThumb(exif).erase();
        if (!exif.empty()) {
            exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
            UpdateExifNumber(exif, "Exif.Image.ImageWidth", aSize.width());
            UpdateExifNumber(exif, "Exif.Image.ImageLength", aSize.height());
            exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(aSize.width());
            exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(aSize.height());
        }
        const auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (orientation != xmp.end())
            orientation->setValue("1");
        UpdateXmpText(xmp, "Xmp.tiff.ImageWidth", aSize.width());
        UpdateXmpText(xmp, "Xmp.tiff.ImageLength", aSize.height());
        UpdateXmpText(xmp, "Xmp.exif.PixelXDimension", aSize.width());
        UpdateXmpText(xmp, "Xmp.exif.PixelYDimension", aSize.height());

        Exiv2::Image::AutoPtr target = Exiv2::ImageFactory::open(aTarget.toStdString());
        // Reading first keeps the colour profile the encoder wrote.
        target->readMetadata();
        target->setExifData(exif);
        target->setXmpData(xmp);
        target->setIptcData(iptc);
        target->writeMetadata();
    } catch (const std::exception &e) {
        step.Problem = QString::fromUtf8(e.what());
        return step;
    }
    step.Ok = step.Changed = true;
    return step;
}
