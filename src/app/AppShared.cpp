/*
 * Implements the helpers that the wizard's pages and dialogs share: the desktop id and program
 * folder, a drawn delete mark and the thumbnail-list preset that uses it, the translator each
 * window attaches, the AppRes text lookup with its fallback, file names made from ids, byte and
 * duration formats, and the upload rate meter. Only the rate meter keeps changing state, a deque
 * of (time, total sent) samples trimmed to a sliding window. The one other static is the compiled
 * id pattern.
 */
#include "app/AppShared.h"

#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"

#include <QCryptographicHash>
#include <QPainter>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

QString DesktopEntryId() {
    return u"org.lumafinch.Lumafinch"_s;
}

QString ProgramFolder() {
    return GlobalSettings()->ConstDataPath();
}

QImage DeleteMark() {
    // The image is filled with transparent first because a new QImage's pixels are uninitialised.
    // The disc spans 0.5 to 16.5, so its 1 px outline falls on pixel centres of the 17 px square.
    // The cross runs from 5.5 to 11.5 around the centre at 8.5.
    QImage img(17, 17, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8e, 0x1b, 0x1b), 1.0));
    p.setBrush(QColor(0xd6, 0x3b, 0x3b));
    p.drawEllipse(QRectF(0.5, 0.5, 16, 16));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(5.5, 11.5));
    return img;
}

void PresetWizardList(TPtListview *list, int itemWidth, bool withExtension, bool withDeleteMark) {
    list->SetDispose(DListView);
    list->SetMultiSelected(false);
    list->SetShowCaption(true);
    QFont font(u"Arial"_s);
    font.setPixelSize(11);
    list->SetFont(font);
    list->SetFontColor(QColor(0x33, 0x33, 0x33));
    list->SetCheckBox(false);
    list->SetAlignMode(AMStretch);
    list->SetItemWidth(itemWidth);
    list->SetItemSpaceWidth(20);
    list->SetItemSpaceHeight(10);
    list->SetDrawSectionBar(true);
    list->SetDisplayExtension(withExtension);
    list->SetDisableFocus(false);
    if (withDeleteMark)
        list->SetItemButtonPicture(DeleteMark());
}

TRqMultiLang *AttachTranslator(QWidget *window, std::function<void()> onChange) {
    // The translator is parented to the window, so Qt deletes it with the window. The QObject
    // argument of the change event is dropped before onChange runs.
    auto *translator = new TRqMultiLang(window);
    translator->setObjectName(u"RqMultiLang"_s);
    if (onChange)
        translator->OnChangeLanguage = [onChange = std::move(onChange)](QObject *) { onChange(); };
    if (TRqEngine *engine = GlobalEngine())
        translator->SetLanguageData(engine->LanguageData());
    // When no engine exists yet, no language data is set before Loaded() applies the translator.
    translator->Loaded();
    return translator;
}

QString AppText(const QString &key, const QStringList &args, const QString &fallback) {
    QString text = TRqEngine::MessageText(key, false);
    // The marker test catches the text the engine returns for an unknown key. The fallback is
    // chosen before filling, so it takes the same placeholders.
    if (!fallback.isEmpty() && (text.isEmpty() || text == u"[AppRes]"_s + key))
        text = fallback;
    return args.isEmpty() ? text : TRqEngine::FillPlaceholders(text, args);
}

QString SafeIdFileName(const QString &id) {
    static const QRegularExpression plain(u"^[A-Za-z0-9_-]{1,64}$"_s);
    if (plain.match(id).hasMatch())
        return id;
    // For example, "12345" is kept as it is, while "../x" or a 65-character id becomes "id-"
    // followed by 40 hex digits.
    return u"id-"_s + QString::fromLatin1(
                          QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString FormatBytes(double bytes) {
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // For example, 1536 gives "1.5 KB", and 150000 gives "146 KB", since 146.48 is shown with no
    // decimals at 100 and above. The cap at TB lets larger counts grow past 1024 TB.
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    const int decimals = unit == 0 || bytes >= 100 ? 0 : 1;
    return QString::number(bytes, 'f', decimals) + u' ' + QString::fromLatin1(units[unit]);
}

QString FormatDuration(qint64 seconds) {
    seconds = qMax<qint64>(0, seconds);
    // Hours are not wrapped: 65 gives "0:01:05" and 360000 gives "100:00:00".
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

void TUploadRate::Add(qint64 atMs, double sent) {
    FSamples.emplace_back(atMs, sent);
    // Keep the newest sample at or before the window's start, so the rate
    // spans the whole window once the run is that old.
    while (FSamples.size() > 2 && FSamples[1].first <= atMs - kWindowMs)
        FSamples.pop_front();
}

double TUploadRate::BytesPerSecond() const {
    if (FSamples.size() < 2)
        return 0;
    const auto &[firstMs, firstSent] = FSamples.front();
    const auto &[lastMs, lastSent] = FSamples.back();
    // The 1 ms floor avoids dividing by zero when two samples share a time, and a total that went
    // down gives 0. For example, 5,500,000 bytes between 1000 and 12000 ms give 500000 bytes per
    // second.
    const double seconds = double(qMax<qint64>(1, lastMs - firstMs)) / 1000.0;
    return qMax(0.0, lastSent - firstSent) / seconds;
}
