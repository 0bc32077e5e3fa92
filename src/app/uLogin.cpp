/*
 * Runs a provider sign-in inside a modal dialog and hands back the access token it finds in the
 * finishing address. The construction timer fires after the dialog opens and calls tmrTimer. It
 * reads the two patterns, makes a fresh state and loads the configured address into a private
 * browser profile, or shows a page naming what to configure. Navigation requests from TLoginPage,
 * finished loads and URL changes all pass through CheckFinished, which sets the token and the
 * dialog result. FFinished and FClosing are shared by every handler: after a finish, only the
 * local "logged in" page may load before Finish closes the dialog. RqRunLogin shows this dialog
 * unless a routine installed through RqSetLoginRoutine answers instead.
 */
#include "app/uLogin.h"

#include "app/AppShared.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "framework/RqWebBrowser.h"

// Must come before pcre2.h: width 8 selects the 8-bit functions, which match the UTF-8 byte
// subjects handed to pcre2_match below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"Login"_s;
constexpr int kMaxTokenLength = 4096;
// How long the "logged in" page may take before the window closes anyway.
constexpr int kLoggedInGraceMs = 1500;

// A function-local static, built on first use; while it holds an empty std::function, RqRunLogin
// opens the real dialog.
TLoginRoutine &LoginRoutine() {
    static TLoginRoutine routine;
    return routine;
}

QString ConnectingText() {
    return AppText(u"Login.Connecting"_s, {}, u"Connecting..."_s);
}

// The first group of aPattern in aSubject, or nothing when it does not match.
// Matched is set when the whole pattern matched.
QString FirstGroup(const QString &aPattern, const QByteArray &aSubject, bool &Matched) {
    // Matched is cleared first so every early return reports no match; an empty pattern is treated
    // as matching nothing, although an empty regex would match any address.
    Matched = false;
    if (aPattern.isEmpty())
        return {};
    const QByteArray pattern = aPattern.toUtf8();
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Compiled afresh on each call with options 0, so without PCRE2_UTF the pattern works byte by
    // byte on the UTF-8 subject.
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()),
                                     PCRE2_SIZE(pattern.size()), 0, &error, &offset, nullptr);
    if (!code) {
        RqDebugLog::Log(kTag, u"Pattern does not compile: "_s + aPattern);
        return {};
    }
    // Sized from the pattern's own group count, so the ovector has a slot for every group.
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(aSubject.constData()),
                               PCRE2_SIZE(aSubject.size()), 0, 0, data, nullptr);
    QString group;
    if (rc >= 0) {
        Matched = true;
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data);
        // rc is one more than the highest group set, and ov[2]/ov[3] are group 1's byte offsets;
        // the UNSET test covers group 1 not taking part while a later one did, e.g. "a(b)?(c)" on
        // "ac" gives rc 3 with group 1 unset.
        if (rc > 1 && ov[2] != PCRE2_UNSET)
            group = QString::fromUtf8(aSubject.constData() + ov[2], qsizetype(ov[3] - ov[2]));
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return group;
}

// A closed padlock in the colour of the text, for the status bar.
QPixmap Padlock(int size, const QColor &color, qreal ratio) {
    // The pixmap is made in device pixels but painted in logical units, e.g. size 16 at ratio 2
    // gives a 32x32 pixmap drawn as 16x16; all shape coordinates are fractions of size so the
    // drawing scales.
    QPixmap pm(QSize(size, size) * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(color, s * 0.13);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(s * 0.30, s * 0.48);
    shackle.lineTo(s * 0.30, s * 0.32);
    // Starting at 180 degrees with a -180 sweep draws the upper half of the circle, from the left
    // leg over the top to the right leg.
    shackle.arcTo(QRectF(s * 0.30, s * 0.10, s * 0.40, s * 0.40), 180, -180);
    shackle.lineTo(s * 0.70, s * 0.48);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The body starts at 0.44, above the shackle legs' end at 0.48, so the legs run into it
    // without a gap.
    p.drawRoundedRect(QRectF(s * 0.18, s * 0.44, s * 0.64, s * 0.48), s * 0.08, s * 0.08);
    return pm;
}

// Escaping keeps the problem text (which holds a file path) from being read as markup; line breaks
// become <br>.
QString HtmlPage(const QString &text) {
    return u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
           u"<body style=\"font-family:sans-serif;margin:2em;color:#333\"><p>"_s +
           text.toHtmlEscaped().replace(u"\n"_s, u"<br>"_s) + u"</p></body></html>"_s;
}

} // namespace

// The browser page: every navigation the browser is about to make (links,
// scripts, server redirects) passes the login window first.
class TLoginPage : public QWebEnginePage {
public:
    // FForm is not owned; the page is parented to the view, so it is deleted with the view.
    TLoginPage(QWebEngineProfile *profile, TfrmLogin *form, QObject *parent)
        : QWebEnginePage(profile, parent), FForm(form) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        // The web and the program's own "logged in" page, nothing else: no
        // file of the disk, no scheme the desktop would hand to a program.
        if (!RqWebNavigationAllowed(url, false, type == NavigationTypeTyped)) {
            // Only the scheme is logged, not the address.
            RqDebugLog::Log(kTag, u"Navigation refused: "_s + url.scheme() + u':');
            return false;
        }
        // Allowed addresses still go to the window, which cancels a finishing address once it has
        // ended the login.
        return FForm->wbBeforeNavigate2(url, isMainFrame);
    }

private:
    TfrmLogin *FForm;
};

// The token pattern runs only after the success pattern matched, and its match flag is dropped, so
// a token pattern without a group gives an empty Token; e.g. "…/done#access_token=abc&state=…"
// with "access_token=([^&]+)" gives Finished and Token "abc".
TLoginMatch MatchLoginAddress(const QString &aSuccessPattern, const QString &aTokenPattern,
                              const QString &aAddress) {
    TLoginMatch m;
    const QByteArray subject = aAddress.toUtf8();
    FirstGroup(aSuccessPattern, subject, m.Finished);
    if (m.Finished) {
        bool tokenMatched = false;
        m.Token = FirstGroup(aTokenPattern, subject, tokenMatched);
    }
    return m;
}

// The checks are made per UTF-16 code unit; every allowed character is ASCII, so any other unit,
// surrogate halves included, fails, and the length equals the character count.
bool IsAcceptableToken(const QString &aToken) {
    if (aToken.isEmpty() || aToken.size() > kMaxTokenLength)
        return false;
    for (const QChar c : aToken) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.' || u == '~';
        if (!ok)
            return false;
    }
    return true;
}

// Four 32-bit values, each in lower-case hex and zero-padded to 8 digits, so e.g. 0x1a2b becomes
// "00001a2b" and the state is always 32 characters.
QString NewLoginState() {
    QString state;
    for (int i = 0; i < 4; ++i)
        state +=
            QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0');
    return state;
}

// The query and the fragment are each parsed as query strings, so "#access_token=…&state=S" is
// read as well; a second, different state refuses the address just as a missing one does.
bool LoginStateMatches(const QUrl &aAddress, const QString &aState) {
    if (aState.isEmpty())
        return false;
    QStringList seen;
    for (const QString &part :
         {aAddress.query(QUrl::FullyEncoded), aAddress.fragment(QUrl::FullyEncoded)}) {
        const QUrlQuery items(part);
        seen += items.allQueryItemValues(u"state"_s, QUrl::FullyDecoded);
    }
    if (seen.isEmpty())
        return false;
    for (const QString &value : std::as_const(seen))
        if (value != aState)
            return false;
    return true;
}

QString LoginHostText(const QUrl &aAddress) {
    const QString scheme = aAddress.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || aAddress.host().isEmpty())
        return {};
    // The encoded (ASCII) form: a look-alike in other letters stays visible.
    const QString host = aAddress.host(QUrl::FullyEncoded);
    return aAddress.port() >= 0 ? host + u':' + QString::number(aAddress.port()) : host;
}

// An empty problem means success; an address with no %appid% placeholder never needs FB.AppID.
QString LoginAddressFromSettings(QString *aProblem, const QString &aState) {
    TRqSettings *settings = GlobalSettings();
    const QString file = settings->SettingFilePath();
    QString address = settings->GetSettingExists(u"FB.Login"_s)
                          ? settings->GetSettingString(u"FB.Login"_s).trimmed()
                          : QString();
    QString problem;
    if (address.isEmpty()) {
        problem = AppText(u"Login.NoAddress"_s, {file},
                          u"No sign-in address is configured. Set FB.Login in the "
                          u"[setting] section of {1}."_s);
    } else if (address.contains(u"%appid%"_s, Qt::CaseInsensitive)) {
        const QString id = settings->GetSettingExists(u"FB.AppID"_s)
                               ? settings->GetSettingString(u"FB.AppID"_s).trimmed()
                               : QString();
        // Static, so it is compiled once; anchored, so the whole id must be 1 to 32 digits.
        static const QRegularExpression digits(u"^[0-9]{1,32}$"_s);
        if (!digits.match(id).hasMatch())
            problem = AppText(
                u"Login.NoAppID"_s, {file},
                u"Facebook signs people in only for a registered application. Enter your "
                u"application id as FB.AppID in the [setting] section of {1}, then open this "
                u"window again. The README tells how to obtain one."_s);
        else
            address.replace(u"%appid%"_s, id, Qt::CaseInsensitive);
    }
    if (problem.isEmpty() && !aState.isEmpty()) {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(aState));
        if (address.contains(u"%state%"_s, Qt::CaseInsensitive)) {
            address.replace(u"%state%"_s, encoded, Qt::CaseInsensitive);
        } else {
            // An address of an older settings file: the state goes along all the same.
            const qsizetype hash = address.indexOf(u'#');
            const QString head = hash < 0 ? address : address.left(hash);
            const QString tail = hash < 0 ? QString() : address.mid(hash);
            address = head + (head.contains(u'?') ? u"&state="_s : u"?state="_s) + encoded + tail;
        }
    }
    if (aProblem)
        *aProblem = problem;
    // An empty return is how tmrTimer learns it must show the problem instead of a page.
    return problem.isEmpty() ? address : QString();
}

TfrmLogin::TfrmLogin(QWidget *parent) : QDialog(parent) {
    setObjectName(u"frmLogin"_s);
    setWindowTitle(u"Facebook Login"_s);
    setModal(true);
    resize(588, 476);

    // A session of its own, off the record: no cookie or storage of an earlier
    // login (in this run or another) reaches this one, so the user signs in
    // afresh and may pick another account each time.
    FProfile = new QWebEngineProfile(this);
    FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // Clears anything already in the new profile's store, so the first page starts with no
    // cookies.
    FProfile->cookieStore()->deleteAllCookies();
    // A link of an unknown scheme ("apt:", "ssh:") never reaches the desktop.
    FProfile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    wb = new QWebEngineView(this);
    wb->setObjectName(u"wb"_s);
    // The view is the page's parent; the destructor relies on deleting wb to remove the page
    // before the profile.
    FPage = new TLoginPage(FProfile, this, wb);
    wb->setPage(FPage);

    sb = new QStatusBar(this);
    sb->setObjectName(u"sb"_s);
    sb->setSizeGripEnabled(false);
    lblLock = new QLabel(sb);
    lblLock->setObjectName(u"lblLock"_s);
    lblLock->setToolTip(u"Encrypted connection"_s);
    lblLock->setVisible(false);
    lblHost = new QLabel(sb);
    lblHost->setObjectName(u"lblHost"_s);
    lblHost->setTextFormat(Qt::PlainText);
    lblHost->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pnlCaption = new QLabel(sb);
    pnlCaption->setObjectName(u"pnlCaption"_s);
    sg = new QProgressBar(sb);
    sg->setObjectName(u"sg"_s);
    sg->setMinimum(0);
    sg->setMaximum(0);
    sg->setValue(0);
    sg->setTextVisible(false);
    sg->setFixedWidth(150);
    sg->setFixedHeight(14);
    sb->addWidget(lblLock);
    sb->addWidget(lblHost);
    sb->addWidget(pnlCaption, 1);
    sb->addPermanentWidget(sg);
    // An idle gauge (maximum 0) would run Qt's busy animation.
    sg->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(wb, 1);
    layout->addWidget(sb);

    tmr = new QTimer(this);
    tmr->setObjectName(u"tmr"_s);
    tmr->setInterval(500);
    tmr->setSingleShot(true);
    // Until this fires the patterns are empty, so CheckFinished answers Browse for every address
    // and nothing can end the login early.
    connect(tmr, &QTimer::timeout, this, [this] { tmrTimer(); });

    connect(FPage, &QWebEnginePage::loadStarted, this, [this] { wbProgressChange(0, 100); });
    connect(FPage, &QWebEnginePage::loadProgress, this,
            [this](int p) { wbProgressChange(p, 100); });
    connect(FPage, &QWebEnginePage::loadFinished, this,
            [this](bool) { wbDocumentComplete(FPage->url()); });
    connect(FPage, &QWebEnginePage::urlChanged, this, [this](const QUrl &u) {
        ShowHost(u);
        wbUrlChanged(u);
    });

    RqMultiLang = AttachTranslator(this);

    if (parent) {
        const QRect over = parent->window()->frameGeometry();
        // Centred on the parent's window frame; without a parent the window manager places it.
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    // The single shot 500 ms delay lets exec() show the dialog before anything loads.
    tmr->start();
}

TfrmLogin::~TfrmLogin() {
    // Stopped first so tmrTimer cannot run on a half-destroyed window.
    tmr->stop();
    // The page must go before its profile.
    delete wb;
    wb = nullptr;
    FPage = nullptr;
    // Deleted by hand after the view, rather than in the QObject child order.
    delete FProfile;
}

void TfrmLogin::tmrTimer() {
    tmr->stop();
    FToken.clear();
    FFinished = false;
    // A new state on every run, so a finishing address from an earlier attempt never matches.
    FState = NewLoginState();
    FSuccessPattern = GlobalSettings()->GetSettingString(u"FB.Pattern.Login.Success"_s);
    FTokenPattern = GlobalSettings()->GetSettingString(u"FB.Pattern.Login.Token"_s);
    QString problem;
    const QString address = LoginAddressFromSettings(&problem, FState);
    if (address.isEmpty()) {
        // Nothing useful could open; say what to configure instead.
        RqDebugLog::Log(kTag, u"No sign-in address: "_s + problem);
        FPage->setHtml(HtmlPage(problem), QUrl(u"about:blank"_s));
        return;
    }
    wb->setUrl(QUrl(address));
}

TfrmLogin::TStep TfrmLogin::CheckFinished(const QUrl &aURL) {
    const TLoginMatch m =
        MatchLoginAddress(FSuccessPattern, FTokenPattern, QString::fromUtf8(aURL.toEncoded()));
    if (!m.Finished)
        return TStep::Browse;
    if (!LoginStateMatches(aURL, FState)) {
        // Not the end of this sign-in: another page sent the browser there.
        RqDebugLog::Log(kTag, u"Finishing address without this sign-in's state; ignored"_s);
        // Refuse leaves FFinished false: the login goes on and the user can still finish.
        return TStep::Refuse;
    }
    // The login counts as finished even when the token is rejected; the result is then Cancel.
    FFinished = true;
    if (m.Token.isEmpty()) {
        RqDebugLog::Log(kTag, u"Login finished without a token"_s);
        FToken.clear();
        setResult(mrCancel);
    } else if (!IsAcceptableToken(m.Token)) {
        RqDebugLog::Log(kTag, u"Login finished with a token of characters not allowed; refused"_s);
        FToken.clear();
        setResult(mrCancel);
    } else {
        RqDebugLog::Log(kTag, u"Login finished with a token"_s);
        FToken = m.Token;
        setResult(mrOk);
    }
    return TStep::Finish;
}

bool TfrmLogin::wbBeforeNavigate2(const QUrl &aURL, bool aMainFrame) {
    // FClosing is set only by ShowLoggedIn, so before that no navigation at all passes.
    if (FFinished)
        // Only the local page that tells the login went through may still open.
        return aURL.isLocalFile() && FClosing;
    // A frame inside a page (an ad, a page of someone else) never ends a login.
    if (!aMainFrame)
        return true;
    switch (CheckFinished(aURL)) {
    case TStep::Browse:
        return true;
    case TStep::Refuse:
        return false;
    case TStep::Finish:
        break;
    }
    // result() still holds the mrOk or mrCancel set by CheckFinished; the finishing address itself
    // is never loaded.
    Finish(result());
    return false;
}

void TfrmLogin::wbDocumentComplete(const QUrl &aURL) {
    pnlCaption->clear();
    // A maximum of 0 hides the gauge, and since progress equals the maximum the caption stays
    // cleared.
    wbProgressChange(0, 0);
    if (FFinished) {
        // The "logged in" page has finished loading, so the window closes now rather than waiting
        // for the grace timer.
        if (FClosing)
            Finish(result());
        return;
    }
    if (CheckFinished(aURL) == TStep::Finish)
        ShowLoggedIn();
}

void TfrmLogin::wbUrlChanged(const QUrl &aURL) {
    // A script may change the fragment or the history entry without loading
    // anything; nothing but this change reports such an address.
    if (!FFinished && CheckFinished(aURL) == TStep::Finish)
        Finish(result());
}

// The padlock is shown only for https with a host, at least 12 px and the height of the label's
// font, redrawn on each change so it follows the screen's pixel ratio.
void TfrmLogin::ShowHost(const QUrl &aURL) {
    const QString host = LoginHostText(aURL);
    lblHost->setText(host);
    const bool secure =
        !host.isEmpty() && aURL.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0;
    if (secure) {
        const int size = std::max(12, lblHost->fontMetrics().height());
        lblLock->setPixmap(
            Padlock(size, lblHost->palette().color(QPalette::WindowText), devicePixelRatioF()));
    }
    lblLock->setVisible(secure);
}

// E.g. loadProgress(40) gives a visible gauge at 40 of 100 and the connecting caption; at 100 of
// 100 the caption is left untouched.
void TfrmLogin::wbProgressChange(int aProgress, int aProgressMax) {
    sg->setMaximum(aProgressMax);
    sg->setValue(aProgress);
    sg->setVisible(aProgressMax > 0);
    if (aProgress != aProgressMax)
        pnlCaption->setText(ConnectingText() + u"     "_s);
}

void TfrmLogin::ShowLoggedIn() {
    // Set before the local page is requested, so wbBeforeNavigate2 lets that file through.
    FClosing = true;
    const QString page = ProgramFolder() + u"res/loggedin.html"_s;
    // Whichever comes first, this timer or the page's finished load, ends the dialog; a missing
    // page file ends it at once.
    QTimer::singleShot(kLoggedInGraceMs, this, [this] { Finish(result()); });
    if (QFileInfo::exists(page))
        wb->setUrl(QUrl::fromLocalFile(page));
    else
        Finish(result());
}

void TfrmLogin::Finish(int aResult) {
    // Set first so any later navigation is refused while done() ends exec() with aResult.
    FFinished = true;
    done(aResult);
}

void TfrmLogin::reject() {
    // Once the finishing address was seen its outcome stands.
    if (FFinished) {
        Finish(result());
        return;
    }
    // Cleared so a caller reading Token() after a cancel finds it empty.
    FToken.clear();
    Finish(mrCancel);
}

// ---------------------------------------------------------------- routine

TLoginRoutine RqSetLoginRoutine(TLoginRoutine aRoutine) {
    // The previous routine is returned so a caller can put it back.
    TLoginRoutine old = std::move(LoginRoutine());
    LoginRoutine() = std::move(aRoutine);
    return old;
}

QString RqRunLogin(QWidget *parent) {
    if (LoginRoutine())
        return LoginRoutine()(parent);
    TfrmLogin dlg(parent);
    const int rc = dlg.exec();
    // The token is returned only on mrOk; the dialog lives on the stack and goes when this
    // returns.
    return rc == mrOk ? dlg.Token() : QString();
}
