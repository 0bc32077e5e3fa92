/*
 * Builds the upload page and drives one upload run from it. The constructor lays out the bars,
 * labels and log, and picks the REST or the Graph client. It wraps that client's publisher in the
 * preparing publisher and hands it to a TUploadRun, whose callbacks fill the bars, speed, log and
 * taskbar notices; at the end they close the record, drop the prepared photos and move the wizard
 * on. InitializePage turns the wizard state into a request, and Init starts the run, using a
 * request stored by SetPendingRun instead when one waits. That pending request lives in a
 * function-local static, so it outlasts any page until the next Init takes it.
 */
#include "app/uProgress.h"

#include "app/AppShared.h"
#include "app/uAccountInfo.h"
#include "app/uGraphPublisher.h"
#include "app/uMediaPage.h"
#include "app/uPreparingPublisher.h"
#include "app/uRestPublisher.h"
#include "app/uRunNotices.h"
#include "app/uRunRecord.h"
#include "app/uSignIn.h"
#include "app/uUploadPhotos.h"
#include "facebook/Facebook.h"
#include "facebook/FacebookGraph.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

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
        // Range 0..1 at value 0 shows an empty bar until the run's first gauges arrive; ShowGauges
        // later replaces both the range and the value.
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
    std::unique_ptr<TUploadPublisher> inner;
    // The interface is chosen once, here. fbg stays null with REST, and Init reads that null to
    // pick the REST photo options.
    if (GraphApiInUse()) {
        fbg = new TFacebookGraph(this);
        fbg->setObjectName(u"fbg"_s);
        if (TRqSettings *settings = GlobalSettings())
            fbg->SetEndpoints(GraphEndpointsFromSettings(*settings));
        inner = std::make_unique<TGraphPublisher>(fbg);
    } else {
        inner = std::make_unique<TRestPublisher>(fb);
    }
    // FPreparing keeps a raw pointer because ownership moves into the run on the next lines; the
    // page still needs it to set options before each run and to finish at the end.
    auto publisher = std::make_unique<TPreparingPublisher>(std::move(inner));
    FPreparing = publisher.get();
    FPreparing->OnLog = [this](const QString &line) { mmLog->appendPlainText(line); };
    FRun = new TUploadRun(std::move(publisher), this);
    FRun->OnLog = [this](const QString &line) {
        mmLog->appendPlainText(line);
        // With the debug log on, the run's log goes there too.
        if (RqDebugLog::Enabled())
            RqDebugLog::Log(u"Upload"_s, line);
    };
    FNotices = new TRunNotices(this, this);
    FRun->OnGauges = [this](const TUploadGauges &gauges) {
        ShowGauges(gauges);
        FNotices->Progress(gauges);
    };
    FRun->OnSpeed = [this](double rate, qint64 left) { ShowSpeed(rate, left); };
    // A pause Facebook asked for: the time the run goes on stands beside the bars.
    FRun->OnWait = [this](const QDateTime &until) {
        if (until.isValid())
            lblTimeLeft->setText(AppText(u"Progress.WaitUntil"_s, {until.toString(u"HH:mm:ss"_s)}));
    };
    // The record closes first. Then a refused sign-in is marked on the accounts step and the
    // prepared photos go, which also covers a run whose last file never reached the publisher. The
    // notices end last, before Finished moves the wizard on.
    FRun->OnEnd = [this](const TUploadOutcome &outcome) {
        FRecorder->End();
        // A sign-in Facebook no longer takes: the accounts step shows it as such.
        if (outcome.EndedEarly && outcome.EndedBy == TPublishFailure::SignInAgain)
            if (auto *accounts = window()->findChild<TfrmAccountInfo *>())
                accounts->MarkSignInAgain(FRun->Request().Token);
        FPreparing->Finish();
        FNotices->Ended(outcome);
        Finished();
    };
    // The run is written down as it goes, sent files enter the ledger, and
    // files the destination already holds are asked about once.
    FRecorder = new TRunRecorder(FRun, this);
    FRecorder->OnAlreadySent = [](const QStringList &paths) { TMediaPage::MarkAlreadySent(paths); };
    FRecorder->OnWriteFailed = [this](const QString &reason) {
        mmLog->appendPlainText(AppText(u"Progress.RecordFailed"_s, {reason}));
    };
    FRun->OnAskSendAgain = [this](const QList<int> &already) { return AskSendAgain(already); };
    // "Upload.RetryWaits": the three waits in seconds ("2,8,30"), for a
    // slow or a test network.
    if (TRqSettings *settings = GlobalSettings();
        settings && settings->GetSettingExists(u"Upload.RetryWaits"_s)) {
        QList<int> waits;
        for (const QString &part :
             settings->GetSettingString(u"Upload.RetryWaits"_s).split(u',', Qt::SkipEmptyParts))
            waits << int(part.trimmed().toDouble() * 1000);
        FRun->SetRetryWaits(waits);
    }

    // The log is named for screen readers in the program's language.
    const auto nameLog = [this] {
        mmLog->setAccessibleName(TRqEngine::MessageText(u"Progress.Log"_s, false));
    };
    // nameLog runs once now and again through the translator, so the log's accessible name follows
    // language changes.
    RqMultiLang = AttachTranslator(this, nameLog);
    nameLog();
}

TfrmProgress::~TfrmProgress() {
    // The run goes first: nothing it started reports to a page half gone.
    delete FRun;
}

QStringList TfrmProgress::LogLines() const {
    const QString text = mmLog->toPlainText();
    // An empty log gives an empty list rather than one empty line, which splitting an empty text
    // would return.
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

namespace {
struct TPendingRun {
    TUploadRequest Request;
    QList<TUploadFileResult> Earlier;
};
// Function-local static: one pending run for the whole program, created on first use and
// independent of any page's lifetime.
std::optional<TPendingRun> &PendingRun() {
    static std::optional<TPendingRun> pending;
    return pending;
}
} // namespace

void TfrmProgress::SetPendingRun(const TUploadRequest &request,
                                 const QList<TUploadFileResult> &earlier) {
    PendingRun() = TPendingRun{request, earlier};
}

void TfrmProgress::Init() {
    mmLog->clear();
    lblSpeed->clear();
    lblTimeLeft->clear();
    // The REST interface takes photos of any size: "Original" sends them as they are;
    // the Graph interface refuses photos over its limit, so those are always fitted.
    const bool graph = fbg != nullptr;
    const TfrmUploadPhotos *photos = frmUploadPhotos();
    FPreparing->SetOptions(photos ? photos->PhotoOptions(graph)
                                  : TfrmUploadPhotos::RememberedPhotoOptions(graph));
    // FRequest itself is left unchanged; a pending run replaces only this copy and is reset, so
    // exactly one Init uses it.
    TUploadRequest request = FRequest;
    QList<TUploadFileResult> earlier;
    if (PendingRun()) {
        request = PendingRun()->Request;
        earlier = PendingRun()->Earlier;
        PendingRun().reset();
    }
    // A request that names no account takes the one AccountOfToken gives for its token, before the
    // recorder and run see it.
    if (request.AccountID.isEmpty())
        request.AccountID = AccountOfToken(request.Token);
    FRecorder->Begin(request, earlier);
    FRun->Start(request, earlier);
}

void TfrmProgress::StopUpload() {
    // The record is ended here only for a run that was still going when Stop came; an idle,
    // finished or stopped run is left to its own ending.
    const bool running = FRun->Step() != TUploadRun::Idle && FRun->Step() != TUploadRun::Finished &&
                         FRun->Step() != TUploadRun::Stopped;
    FRun->Stop();
    if (running)
        FRecorder->End();
    FNotices->Stopped();
}

bool TfrmProgress::AskSendAgain(const QList<int> &already) const {
    const TUploadRequest &r = FRun->Request();
    // A Page's videos and timeline are the Page's, not the account's.
    const QString page = r.Destination.PageID.isEmpty() ? QString() : u"Page"_s;
    QString key = u"MsgBox.SendAgainAlbum"_s;
    if (r.Kind == TUploadKind::Video)
        key = u"MsgBox.SendAgain"_s + page + u"Videos"_s;
    else if (r.Destination.Wall)
        key = u"MsgBox.SendAgain"_s + page + u"Wall"_s;
    TRqEngine *engine = GlobalEngine();
    // With no engine the answer is false, so the already-sent files are not sent again; the
    // message gets their count as its argument.
    return engine && engine->ShowMessageEx(key, {QString::number(already.size())}, 0,
                                           mtConfirmation, mbYes | mbNo, 0, false) == mrYes;
}

void TfrmProgress::ShowGauges(const TUploadGauges &gauges) {
    lblTransfered->setText(QString::number(gauges.Counted) + u'/' + QString::number(gauges.Count));
    sgTotal->setRange(0, gauges.TotalMaximum);
    sgTotal->setValue(gauges.TotalValue);
    sgCurrent->setRange(0, gauges.CurrentMaximum);
    sgCurrent->setValue(gauges.CurrentValue);
}

void TfrmProgress::ShowSpeed(double bytesPerSecond, qint64 secondsLeft) {
    lblSpeed->setText(AppText(u"Progress.Speed"_s, {FormatBytes(bytesPerSecond)}));
    // A negative time left shows "-" rather than a duration.
    const QString time = secondsLeft < 0 ? u"-"_s : FormatDuration(secondsLeft);
    lblTimeLeft->setText(AppText(u"Progress.TimeLeft"_s, {time}));
}

void TfrmProgress::Finished() {
    GoOn();
}

TUploadRequest TfrmProgress::RequestOf(const TWizardState &state) {
    TUploadRequest request;
    request.Token = state.Token;
    request.Destination.PageID = state.PageID;
    // Videos carry caption and description but no alt text, album or timeline flag. Photos carry
    // caption and alt text, the album id, and Wall when that id equals the timeline marker, case
    // ignored.
    if (state.Action == uaVideo) {
        request.Kind = TUploadKind::Video;
        for (const TWizardFile &file : state.Files)
            request.Files.append({file.Path, file.Caption, file.Description, {}});
        return request;
    }
    for (const TWizardFile &file : state.Files)
        request.Files.append({file.Path, file.Caption, {}, file.AltText});
    request.Destination.AlbumID = state.AlbumID;
    request.Destination.Wall = state.AlbumID.compare(kJustOnWallMarker, Qt::CaseInsensitive) == 0;
    return request;
}

void TfrmProgress::InitializePage(const TWizardState &state) {
    // The request is stored before Init starts the run, though a pending run, if one waits, still
    // takes its place.
    SetRequest(RequestOf(state));
    Init();
}
