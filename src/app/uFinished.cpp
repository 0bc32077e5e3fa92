#include "app/uFinished.h"

#include "app/AppShared.h"
#include "app/uProgress.h"
#include "app/uViewDetail.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "framework/RqWebBanner.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TfrmFinished::TfrmFinished(QWidget *parent) : TWizardPage(parent) {
    setObjectName(u"frmFinished"_s);
    setAttribute(Qt::WA_StyledBackground);
    pnlInfo = new QFrame(this);
    pnlInfo->setObjectName(u"pnlInfo"_s);
    pnlInfo->setFrameShape(QFrame::StyledPanel);
    lblCountInfo = new QLabel(pnlInfo);
    lblCountInfo->setObjectName(u"lblCountInfo"_s);
    lblFailedInfo = new QLabel(pnlInfo);
    lblFailedInfo->setObjectName(u"lblFailedInfo"_s);
    // Under the counts, across the panel: a long note must not squeeze the buttons.
    lblProcessing = new QLabel(pnlInfo);
    lblProcessing->setObjectName(u"lblProcessing"_s);
    lblProcessing->setWordWrap(true);
    lblProcessing->hide();
    btnViewLast = new QPushButton(u"View on Facebook"_s, pnlInfo);
    btnViewLast->setObjectName(u"btnViewLast"_s);
    btnViewLast->setMinimumSize(137, 25);
    btnViewFailed = new QPushButton(u"View failed info"_s, pnlInfo);
    btnViewFailed->setObjectName(u"btnViewFailed"_s);
    btnViewFailed->setMinimumSize(137, 25);
    btnRetryFailed = new QPushButton(u"Retry failed"_s, pnlInfo);
    btnRetryFailed->setObjectName(u"btnRetryFailed"_s);
    btnRetryFailed->setMinimumSize(137, 25);
    pnlAD = new QFrame(this);
    pnlAD->setObjectName(u"pnlAD"_s);
    pnlAD->setFrameShape(QFrame::StyledPanel);
    wbBanner = new TRqWebBanner(pnlAD);

    auto *info = new QGridLayout(pnlInfo);
    info->setContentsMargins(12, 10, 12, 10);
    info->setVerticalSpacing(8);
    info->addWidget(lblCountInfo, 0, 0);
    info->addWidget(lblFailedInfo, 1, 0);
    info->addWidget(btnViewLast, 0, 1);
    info->addWidget(btnViewFailed, 1, 1);
    info->addWidget(btnRetryFailed, 2, 1);
    info->addWidget(lblProcessing, 3, 0, 1, 2);
    info->setColumnStretch(0, 1);
    // The buttons grow with their captions (a language, a skin's padding).
    for (QPushButton *b : {btnViewLast, btnViewFailed, btnRetryFailed})
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    auto *ad = new QVBoxLayout(pnlAD);
    ad->setContentsMargins(1, 1, 1, 1);
    ad->addWidget(wbBanner);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(pnlInfo);
    layout->addWidget(pnlAD, 1);

    connect(btnViewLast, &QPushButton::clicked, this, [this] { btnViewLastClick(); });
    connect(btnViewFailed, &QPushButton::clicked, this, [this] { btnViewFailedClick(); });
    connect(btnRetryFailed, &QPushButton::clicked, this, [this] { btnRetryFailedClick(); });

    // The counts are texts of the language table: a new language shows on
    // them at once.
    RqMultiLang = AttachTranslator(this, [this] { ShowCounts(); });
}

QString TfrmFinished::ResultWord(const TUploadOutcome &outcome) {
    if (outcome.Succeeded == 0)
        return u"none"_s;
    return outcome.HasFailed() ? u"some"_s : u"all"_s;
}

void TfrmFinished::ShowBanner() {
    // The shipped page tells how the run went, so it learns that from its
    // address, as it learns the language and the skin.
    TRqBannerPage page;
    page.Local = BannerPage();
    page.Query = u"result="_s + ResultWord(FOutcome);
    if (!page.Local.isEmpty())
        wbBanner->ShowPage(page);
}

QString TfrmFinished::BannerPage() {
    const QString v = GlobalSettings()->GetSettingString(u"URL.Banner2"_s);
    if (v.isEmpty())
        return {};
    const QString local = ProgramFolder() + v;
    if (!QDir::isAbsolutePath(v) && QFileInfo(local).isFile())
        return local;
    return v;
}

void TfrmFinished::ShowCounts() {
    const int succeeded = FOutcome.Succeeded;
    const int failed = FOutcome.Failed;
    lblCountInfo->setText(
        AppText(succeeded == 1 ? u"Finished.Succeeded1"_s : u"Finished.Succeeded"_s,
                {QString::number(succeeded)}));
    // The last video's page may not show it yet: say so rather than wait.
    const bool processing = succeeded > 0 && FOutcome.LastProcessing;
    lblProcessing->setText(processing ? AppText(u"Finished.VideoProcessing"_s) : QString());
    lblProcessing->setVisible(processing);
    lblFailedInfo->setText(AppText(failed == 1 ? u"Finished.Failed1"_s : u"Finished.Failed"_s,
                                   {QString::number(failed)}));
}

void TfrmFinished::Init() {
    const bool hasFailed = FOutcome.HasFailed();
    const bool succeeded = FOutcome.Succeeded > 0;
    btnViewFailed->setEnabled(hasFailed);
    lblFailedInfo->setEnabled(hasFailed);
    lblCountInfo->setEnabled(succeeded);
    btnViewLast->setEnabled(succeeded);
    // Offered only when something failed and the files are known.
    btnRetryFailed->setVisible(hasFailed && !FOutcome.Request.Files.isEmpty());
    ShowCounts();
    ResetLink();
    ShowBanner();
}

void TfrmFinished::ResetLink() {
    // The run's own last link: a photo run after a video run links its photo.
    FResultURL = FOutcome.LastLink;
}

bool TfrmFinished::IsWebAddress(const QString &url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

void TfrmFinished::btnViewLastClick() {
    // Only a web address goes to the browser: the link came from the server.
    if (!IsWebAddress(FResultURL))
        return;
    if (TRqEngine *engine = GlobalEngine())
        engine->ShowPageByURL(FResultURL);
}

void TfrmFinished::btnRetryFailedClick() {
    if (!FOutcome.HasFailed() || FOutcome.Request.Files.isEmpty())
        return;
    TfrmProgress::SetPendingRun(FOutcome.Request, FOutcome.Files);
    FRetrying = true;
    GoOn();
    FRetrying = false;
}

void TfrmFinished::btnViewFailedClick() {
    TfrmViewDetail detail(window(), FOutcome.FailureLines);
    detail.exec();
}
