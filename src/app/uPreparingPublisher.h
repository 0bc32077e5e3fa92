#pragma once

// A publisher that sends photos as prepared for Facebook (TPhotoPreparer: fitted to
// 2048 pixels, location removed, as the photo step chose) and hands everything else to
// the publisher it wraps. The run never sees the prepared files: the request, the
// outcome and the log keep naming the chosen files, and only the file handed to the
// wrapped publisher is the prepared one. Its progress, and so the run's bars, speed and
// time left, counts the prepared file's bytes, which are what goes on the wire.
//
// Photo n + 1 is prepared while photo n is sent. The preparer starts when the run checks
// its profile (or at the first photo, for a run that skips that) and finishes after the
// request's last photo, on Abort and on Finish, which remove the run's folder of
// prepared files.
// A photo's file goes once the next one is taken, so a photo sent again (a retry) is not
// made twice. Videos pass through untouched.

#include "app/uUploadPublisher.h"
#include "photo/PhotoPrep.h"

#include <QStringList>

#include <functional>
#include <memory>

class TPhotoPreparer;

class TPreparingPublisher : public TUploadPublisher {
public:
    explicit TPreparingPublisher(std::unique_ptr<TUploadPublisher> inner);
    ~TPreparingPublisher() override;

    // How the photos of the next run are prepared; taken when that run begins.
    const TPhotoPrepOptions &Options() const { return FOptions; }
    void SetOptions(const TPhotoPrepOptions &options) { FOptions = options; }

    TUploadPublisher *Inner() const { return FInner.get(); }
    TPhotoPreparer *Preparer() const { return FPreparer.get(); }

    // The run ended: the prepared photos go. Needed when its last file never reached
    // the publisher (unreadable, or skipped); harmless otherwise.
    void Finish() { End(); }

    // A line about a photo's preparation for the run's log, in the program's language.
    std::function<void(const QString &line)> OnLog;

    void CheckProfile(const TUploadRequest &request, TDone done) override;
    bool NeedsWallAlbum() const override { return FInner->NeedsWallAlbum(); }
    void FindWallAlbum(const TUploadRequest &request, TDone done) override;
    void PublishFile(const TUploadRequest &request, const TUploadFile &file, const QString &albumID,
                     TProgress progress, TDone done) override;
    void Abort() override;

private:
    // Starts the preparer for the request's photos unless it runs for them already.
    void Begin(const TUploadRequest &request);
    void End();
    int IndexOf(const TUploadRequest &request, const TUploadFile &file) const;

    std::unique_ptr<TUploadPublisher> FInner;
    std::unique_ptr<TPhotoPreparer> FPreparer;
    TPhotoPrepOptions FOptions;
    QStringList FSources; // the photos the preparer runs for
    int FCurrent = -1;    // the photo of the call in flight, or the last one sent
    quint64 FCall = 0;    // answers of calls ended by Abort are dropped
};
