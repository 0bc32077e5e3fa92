/*
 * At start-up, reads the saved run record and, when a run was left with files unsent, asks the
 * person whether to finish it. Yes hands the run to the progress window with the account's token,
 * and No or a record with no work left removes the record. The token comes from TokenOfAccount
 * first; failing that, a TTokenStore asks the keyring and the answer arrives later through its
 * callbacks. So a true return can come before any window opens, and the run may still end in an
 * error. A shared done flag lets only one of OnToken and OnTokensSettled act, and a QPointer keeps
 * a destroyed main form from being used.
 */
#include "app/uRunResume.h"

#include "app/AppShared.h"
#include "app/uMain.h"
#include "app/uProgress.h"
#include "app/uRunRecord.h"
#include "app/uTokenStore.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Sends what the record did not send, with the account's token.
void ResumeRun(TDornFBUMainForm &main, const TRunRecord &record, const QString &token) {
    // A copy of the saved request with its token replaced, so the token passed in is the one sent,
    // not the one stored with the record.
    TUploadRequest request = record.Request;
    request.Token = token;
    TfrmProgress::SetPendingRun(request, record.Files);
    main.SetCurrentToken(token);
    main.ShowWindow(wwUploading);
}

} // namespace

bool OfferUnfinishedRun(TDornFBUMainForm &main) {
    const std::optional<TRunRecord> record = LoadRunRecord();
    if (!record) {
        // Nothing, or a file that cannot be read: nothing to offer.
        if (QFileInfo::exists(RunRecordPath()))
            RqDebugLog::Log(u"Upload"_s, u"unreadable run record left alone"_s);
        return false;
    }
    const QList<int> left = record->NotSent();
    // A record marked ended, or one whose files all went out, is removed without asking.
    if (record->Ended || left.isEmpty()) {
        ClearRunRecord();
        return false;
    }
    TRqEngine *engine = main.RqEngine1;
    const TUploadRequest &r = record->Request;
    // A Page's run names the Page's place, not the account's.
    const QString page = r.Destination.PageID.isEmpty() ? QString() : u"Page"_s;
    QString where;
    if (r.Kind == TUploadKind::Video)
        where = AppText(u"Resume."_s + page + u"Videos"_s);
    else if (r.Destination.Wall)
        where = AppText(u"Resume."_s + page + u"Wall"_s);
    else
        where = AppText(u"Resume."_s + page + u"Album"_s);
    // Dates in the program's language, as the album dialog writes them.
    const QString localeName = AppText(u"Date.Locale"_s);
    // An empty Date.Locale falls back to the system's default locale.
    const QLocale locale = localeName.isEmpty() ? QLocale() : QLocale(localeName);
    const QString when = locale.toString(record->Started.toLocalTime(), QLocale::ShortFormat);
    // The message's arguments in order, e.g. "3", "10", the start time and the place for a run
    // with 3 of 10 files unsent.
    const QStringList args{QString::number(left.size()), QString::number(r.Files.size()), when,
                           where};
    // Any answer but Yes, including closing the box, forgets the run.
    if (engine->ShowMessageEx(u"MsgBox.ResumeRun"_s, args, 0, mtConfirmation, mbYes | mbNo, 0,
                              false) != mrYes) {
        ClearRunRecord();
        return false;
    }
    // An empty token means no token is known in memory for the account, so the keyring is tried
    // next.
    const QString token = TokenOfAccount(r.AccountID);
    if (!token.isEmpty()) {
        ResumeRun(main, *record, token);
        return true;
    }
    // The token may be in the keyring: asked for without holding up the
    // window (an unlock prompt may come first).
    auto *store = new TTokenStore(&main);
    const QList<TSavedAccount> saved = store->Load();
    // Only a non-empty id can match, so an empty AccountID never finds an account.
    const bool listed = std::any_of(saved.begin(), saved.end(), [&](const TSavedAccount &a) {
        return !a.Id.isEmpty() && a.Id == r.AccountID;
    });
    // An account no longer in the list cannot supply a token: the error is shown and the record
    // removed.
    if (!listed) {
        delete store;
        engine->ShowMessageEx(u"MsgBox.ResumeNoAccount"_s, {}, 0, mtError, mbOK, 0, false);
        ClearRunRecord();
        return false;
    }
    QPointer<TDornFBUMainForm> self(&main);
    // Shared by both callbacks. OnTokensSettled also fires after a successful OnToken once the
    // last read answers, and the flag makes it do nothing then.
    const auto done = std::make_shared<bool>(false);
    // A copy, because the optional it comes from ends when this function returns.
    const TRunRecord kept = *record;
    store->OnToken = [self, store, done, kept](const QString &id, const QString &keyringToken) {
        // Tokens of the other listed accounts also arrive here and are ignored.
        if (*done || id != kept.Request.AccountID || keyringToken.isEmpty())
            return;
        *done = true;
        // deleteLater, not delete, because this runs inside the store's own callback.
        store->deleteLater();
        if (self)
            ResumeRun(*self, kept, keyringToken);
    };
    // Reached when every keyring read has answered without this account's token.
    store->OnTokensSettled = [self, store, done] {
        if (*done)
            return;
        *done = true;
        store->deleteLater();
        ClearRunRecord();
        if (self)
            self->RqEngine1->ShowMessageEx(u"MsgBox.ResumeNoAccount"_s, {}, 0, mtError, mbOK, 0,
                                           false);
    };
    // True while the keyring is still being asked: either the run starts or the error shows later.
    return true;
}
