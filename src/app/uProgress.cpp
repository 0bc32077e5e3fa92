#include "app/uProgress.h"

#include "app/AppShared.h"
#include "facebook/Facebook.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {
// A caption as a log line shows it: the line break the caption editor ends
// every line with would put the closing bracket on a line of its own.
QString LogCaption(const QString &caption) {
    QStringList lines = caption.split(u'\n');
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(u' ');
}
} // namespace

TGaugeValues FitGauge(qint64 maximum, qint64 value) {
    maximum = qMax<qint64>(maximum, 0);
    value = qBound<qint64>(0, value, maximum);
    while (maximum > std::numeric_limits<int>::max()) {
        maximum >>= 1;
        value >>= 1;
    }
    return {int(maximum), int(value)};
}

int TotalGaugeValue(int aCurrentIndex, qint64 aTotal, qint64 aDone) {
    double share = 0;
    if (aTotal > 0)
        share = double(qBound<qint64>(0, aDone, aTotal)) / double(aTotal);
    // nearbyint rounds in the current mode, which is to nearest, ties to even.
    return qMax(0, aCurrentIndex - 1) * 1000 + int(std::nearbyint(1000.0 * share));
}

TfrmProgress::TfrmProgress(QWidget *parent) : TWizardPage(parent) {
    setObjectName(u"frmProgress"_s);
    setAttribute(Qt::WA_StyledBackground);
    lblTotalProgress = new QLabel(u"Total Progress:"_s, this);
    lblTotalProgress->setObjectName(u"lblTotalProgress"_s);
    sgTotal = new QProgressBar(this);
    sgTotal->setObjectName(u"sgTotal"_s);
    lblSpeed = new QLabel(this);
    lblSpeed->setObjectName(u"lblSpeed"_s);
    lblTimeLeft = new QLabel(this);
    lblTimeLeft->setObjectName(u"lblTimeLeft"_s);
    lblTimeLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCurrentProgress = new QLabel(u"Current Progress:"_s, this);
    lblCurrentProgress->setObjectName(u"lblCurrentProgress"_s);
    sgCurrent = new QProgressBar(this);
    sgCurrent->setObjectName(u"sgCurrent"_s);
    btnTransferedPhotos = new QLabel(u"Transferred:"_s, this);
    btnTransferedPhotos->setObjectName(u"btnTransferedPhotos"_s);
    // "0/0" until a run sets the counter; not a text of the language table.
    lblTransfered = new QLabel(this);
    lblTransfered->setObjectName(u"lblTransfered"_s);
    mmLog = new QPlainTextEdit(this);
    mmLog->setObjectName(u"mmLog"_s);
    mmLog->setReadOnly(true);
    for (QProgressBar *gauge : {sgTotal, sgCurrent}) {
        gauge->setTextVisible(false);
        gauge->setRange(0, 1);
        gauge->setValue(0);
        gauge->setFixedHeight(18);
    }

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->addWidget(lblTotalProgress, 0, 0, 1, 2);
    grid->addWidget(sgTotal, 1, 0, 1, 2);
    grid->addWidget(lblSpeed, 2, 0);
    grid->addWidget(lblTimeLeft, 2, 1);
    grid->addWidget(lblCurrentProgress, 3, 0, 1, 2);
    grid->addWidget(sgCurrent, 4, 0, 1, 2);
    auto *counter = new QHBoxLayout;
    counter->addWidget(btnTransferedPhotos);
    counter->addWidget(lblTransfered);
    counter->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    layout->addLayout(grid);
    layout->addLayout(counter);
    layout->addWidget(mmLog, 1);

    fb = new TFacebook(this);
    fb->setObjectName(u"fb"_s);
    fb->OnMethodStateChanged = [this](QObject *, const QString &m, TFacebookConnectionState s) {
        fbMethodStateChanged(m, s);
    };
    fb->SetOnProgressEvent(
        [this](QObject *, qint64 total, qint64 done) { fbProgressEvent(total, done); });
    tmr = new QTimer(this);
    tmr->setObjectName(u"tmr"_s);
    tmr->setInterval(500);
    tmr->setSingleShot(true);
    // The pause is 500 ms, not up to 5 % more as a coarse timer may make it.
    tmr->setTimerType(Qt::PreciseTimer);
    connect(tmr, &QTimer::timeout, this, [this] { Upload(); });

    RqMultiLang = AttachTranslator(this);
}

TfrmProgress::~TfrmProgress() {
    tmr->stop();
    fb->Abort();
}

// ---------------------------------------------------------------- what the run reads

int TfrmProgress::FileCount() const {
    return int(FWizard.Files.size());
}

QString TfrmProgress::FilePath(int index) const {
    return FWizard.Files.value(index).Path;
}

bool TfrmProgress::ToWall() const {
    return FWizard.AlbumID.compare(kJustOnWallMarker, Qt::CaseInsensitive) == 0;
}

void TfrmProgress::CollectInto(TWizardState &state) const {
    state.Outcome = {FSucceededCount, FFailedCount, FFailedInfo,
                     FWizard.Action == uaPhoto ? fb->LastUploadedPicture().link
                                               : fb->LastUploadedVideo().link};
}

QStringList TfrmProgress::LogLines() const {
    const QString text = mmLog->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// ---------------------------------------------------------------- the run

QString TfrmProgress::AddLog(const QString &aStr) {
    const QString line =
        aStr.compare(u"Service temporarily unavailable"_s, Qt::CaseInsensitive) == 0
            ? u"An unknown error occurred"_s
            : aStr;
    mmLog->appendPlainText(line);
    return line;
}

void TfrmProgress::Init() {
    tmr->stop();
    FFailedInfo.clear();
    fb->SetAccessToken(FWizard.Token);
    FHasFailed = false;
    FCurrentIndex = 0;
    sgTotal->setValue(0);
    sgCurrent->setValue(0);
    mmLog->clear();
    FSucceededCount = 0;
    FFailedCount = 0;
    FFinished = false;
    AddLog(u"Start to check user profile..."_s);
    const int count = FileCount();
    lblTransfered->setText(u"0/"_s + QString::number(count));
    FRunBytes = 0;
    for (int i = 0; i < count; ++i)
        FRunBytes += qMax<qint64>(0, QFileInfo(FilePath(i)).size());
    FTriedBytes = 0;
    FCurrentBytes = 0;
    FCurrentShare = 0;
    FRunClock.invalidate();
    FRateShown.invalidate();
    FRate.Clear();
    lblSpeed->clear();
    lblTimeLeft->clear();
    fb->GetUserInfo();
    FWallPhotosAlbumID.clear();
    FStopFlag = false;
}

void TfrmProgress::StartUpload() {
    if (!tmr->isActive())
        tmr->start();
}

void TfrmProgress::StopUpload() {
    FStopFlag = true;
    tmr->stop();
    fb->Abort();
}

void TfrmProgress::CannotStart(const QString &key, const QString &reason) {
    // The run waits; the log says why and what to do.
    AddLog(AppText(key, {reason}));
    AddLog(AppText(u"Progress.SignInAgain"_s));
}

void TfrmProgress::fbMethodStateChanged(const QString &aMethod, int aState) {
    if (aState != csSuccessed && aState != csFailed)
        return;
    const bool ok = aState == csSuccessed;
    const QString method = aMethod.toLower();
    if (method == u"me/feed"_s && ok)
        StartUpload();
    if (method == u"me"_s) {
        if (!ok) {
            CannotStart(u"Progress.ProfileFailed"_s, fb->LastErrorReason());
            return;
        }
        AddLog(u"User profile verified."_s);
        const TFacebookUserInfo user = fb->UserInfo();
        QString name = QString(user.first_name + u' ' + user.last_name).trimmed();
        if (name.isEmpty())
            name = user.name;
        if (!name.isEmpty())
            AddLog(name);
        if (FWizard.Action == uaVideo) {
            StartUpload();
        } else if (ToWall()) {
            AddLog(u"Loading [Wall Photos] album...."_s);
            fb->GetAlbums();
        } else {
            StartUpload();
        }
    }
    if (method == u"photos.getalbums"_s) {
        if (!ok) {
            CannotStart(u"Progress.WallAlbumFailed"_s, fb->LastErrorReason());
            return;
        }
        for (const TFacebookAlbum &album : fb->Albums()) {
            if (album.name.compare(u"Wall Photos"_s, Qt::CaseInsensitive) == 0) {
                FWallPhotosAlbumID = album.aid;
                break;
            }
        }
        StartUpload();
    }
    if (method == u"photos.upload"_s || method == u"video.upload"_s) {
        if (ok) {
            AddLog(u"#"_s + QString::number(FCurrentIndex) + u" Uploaded."_s);
            ++FSucceededCount;
            if (method == u"photos.upload"_s && ToWall())
                AddLog(u"Posting this photo on the wall....."_s);
            FileTried();
            StartUpload();
        } else {
            QString reason = fb->LastErrorReason();
            if (reason.isEmpty())
                reason = fb->LastErrorInfo().error_msg;
            FileTried();
            FailureSteps(reason);
        }
    }
}

void TfrmProgress::FailureSteps(const QString &reason) {
    FFailedInfo << AddLog(u"#"_s + QString::number(FCurrentIndex) + u" ["_s +
                          LogCaption(FCurrentCaption) + u"]"_s + u" upload failed"_s);
    FFailedInfo << AddLog(reason);
    FHasFailed = true;
    ++FFailedCount;
    StartUpload();
}

void TfrmProgress::Upload() {
    if (FStopFlag || FFinished)
        return;
    const int count = FileCount();
    sgTotal->setMaximum(qMax(1, count * 1000));
    sgTotal->setValue(FCurrentIndex * 1000);
    lblTransfered->setText(QString::number(FCurrentIndex) + u'/' + QString::number(count));
    if (FCurrentIndex >= count) {
        ShowRate(true);
        Finished();
        return;
    }
    FCurrentFileName = FilePath(FCurrentIndex);
    QFile probe(FCurrentFileName);
    const bool readable = QFileInfo(FCurrentFileName).isFile() && probe.open(QIODevice::ReadOnly);
    probe.close();
    FCurrentBytes = readable ? probe.size() : 0;
    FCurrentShare = 0;
    if (!FRunClock.isValid()) {
        FRunClock.start();
        FRate.Add(0, 0);
    }
    const TWizardFile file = FWizard.Files.value(FCurrentIndex);
    FCurrentCaption = file.Caption;
    if (FWizard.Action == uaPhoto) {
        FCurrentAlbumID =
            ToWall() && !FWallPhotosAlbumID.isEmpty() ? FWallPhotosAlbumID : FWizard.AlbumID;
        if (readable)
            fb->UploadPicture(FCurrentFileName, FCurrentAlbumID, FCurrentCaption);
    } else if (readable) {
        fb->UploadVideo(FCurrentFileName, FCurrentCaption, file.Description);
    }
    ++FCurrentIndex;
    AddLog(u"Uploading #"_s + QString::number(FCurrentIndex) + u" ["_s +
           LogCaption(FCurrentCaption) + u"]"_s);
    sgCurrent->setRange(0, 1);
    sgCurrent->setValue(0);
    if (!readable) {
        // Moved, deleted or closed to us since it was chosen: say so and go on.
        FailureSteps(AppText(u"Progress.FileUnreadable"_s, {FCurrentFileName}));
    }
}

void TfrmProgress::fbProgressEvent(qint64 iTotalSize, qint64 iReaded) {
    // Only an upload moves the gauges; the answers of the other calls report
    // their progress too.
    const QString method = fb->CurrentMethod();
    if (FCurrentIndex < 1 || (method != u"photos.upload"_s && method != u"video.upload"_s))
        return;
    const TGaugeValues current = FitGauge(iTotalSize, iReaded);
    sgCurrent->setRange(0, qMax(1, current.Maximum));
    sgCurrent->setValue(current.Value);
    sgTotal->setValue(
        qMin(sgTotal->maximum(), TotalGaugeValue(FCurrentIndex, iTotalSize, iReaded)));
    FCurrentShare =
        iTotalSize > 0 ? double(qBound<qint64>(0, iReaded, iTotalSize)) / iTotalSize : 0;
    ShowRate(false);
}

void TfrmProgress::FileTried() {
    FTriedBytes += FCurrentBytes;
    FCurrentBytes = 0;
    FCurrentShare = 0;
    ShowRate(false);
}

void TfrmProgress::ShowRate(bool force) {
    // At most twice a second, so the labels stay readable.
    if (!force && FRateShown.isValid() && FRateShown.elapsed() < 500)
        return;
    if (!FRunClock.isValid())
        return;
    FRateShown.start();
    const double sent = double(FTriedBytes) + FCurrentShare * double(FCurrentBytes);
    FRate.Add(FRunClock.elapsed(), sent);
    const double rate = FRate.BytesPerSecond();
    lblSpeed->setText(AppText(u"Progress.Speed"_s, {FormatBytes(rate)}));
    const double left = qMax(0.0, double(FRunBytes) - sent);
    QString time = u"-"_s;
    if (left <= 0)
        time = FormatDuration(0);
    else if (rate > 0)
        time = FormatDuration(qint64(std::ceil(left / rate)));
    lblTimeLeft->setText(AppText(u"Progress.TimeLeft"_s, {time}));
}

void TfrmProgress::Finished() {
    FFinished = true;
    AddLog(u"Finished"_s);
    GoOn();
}
