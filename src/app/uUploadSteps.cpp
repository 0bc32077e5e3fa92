/*
 * Registers the upload wizard's pages and provides the small helpers they share: language texts
 * with filled placeholders, file names built from server ids, and byte counts and durations as
 * display text. TUploadRate keeps timed samples of the running byte total. The upload page adds a
 * sample each time it reports progress and reads a speed measured over a sliding window of about
 * ten seconds.
 */
#include "app/uUploadSteps.h"

#include "app/uAlbum.h"
#include "app/uFinished.h"
#include "app/uMain.h"
#include "app/uPageAlbums.h"
#include "app/uProgress.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

void RqRegisterUploadPages() {
    // The factory runs each time the album page is created, so GraphInterfaceInUse is checked
    // then, not when the factory is registered.
    RqSetWizardPageFactory(wwAlbums, [](QWidget *parent) -> TWizardPage * {
        if (GraphInterfaceInUse())
            return new TfrmPageAlbums(parent);
        return new TfrmAlbum(parent);
    });
    RqSetWizardPageFactory(wwUploading, [](QWidget *parent) { return new TfrmProgress(parent); });
    RqSetWizardPageFactory(wwFinished, [](QWidget *parent) { return new TfrmFinished(parent); });
}

TRqMultiLang *AttachTranslator(QWidget *window, std::function<void()> onChange) {
    // The translator is parented to the window, so it goes away with the window. Language data is
    // attached only when a global engine exists.
    auto *translator = new TRqMultiLang(window);
    translator->setObjectName(u"RqMultiLang"_s);
    if (onChange)
        translator->OnChangeLanguage = [onChange = std::move(onChange)](QObject *) { onChange(); };
    if (TRqEngine *engine = GlobalEngine())
        translator->SetLanguageData(engine->LanguageData());
    translator->Loaded();
    return translator;
}

QString UploadText(const QString &key, const QStringList &args) {
    return TRqEngine::FillPlaceholders(TRqEngine::MessageText(key, false), args);
}

QString SafeIdFileName(const QString &id) {
    // For example, "123_abc" is returned unchanged, while "../x" or an id of 65 characters becomes
    // "id-" followed by 40 hex digits.
    static const QRegularExpression plain(u"^[A-Za-z0-9_-]{1,64}$"_s);
    if (plain.match(id).hasMatch())
        return id;
    return u"id-"_s + QString::fromLatin1(
                          QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString FormatBytes(double bytes) {
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // Each step divides by 1024 and stops at TB. For example, 1536 gives "1.5 KB", 150 MiB gives
    // "150 MB" (no decimal at 100 or more), and 500 gives "500 B".
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    const int decimals = unit == 0 || bytes >= 100 ? 0 : 1;
    return QString::number(bytes, 'f', decimals) + u' ' + QString::fromLatin1(units[unit]);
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
    // The span is at least 1 ms so two samples taken at the same moment cannot divide by zero. A
    // total that went down gives a speed of 0, not a negative one.
    const double seconds = double(qMax<qint64>(1, lastMs - firstMs)) / 1000.0;
    return qMax(0.0, lastSent - firstSent) / seconds;
}

QString FormatDuration(qint64 seconds) {
    // For example, 3725 gives "1:02:05". Hours are not capped, and a negative count shows as
    // "0:00:00".
    seconds = qMax<qint64>(0, seconds);
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}
