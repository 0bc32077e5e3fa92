#include "app/uPreparingPublisher.h"

#include "app/uUploadPhotos.h"
#include "photo/PhotoPreparer.h"

TPreparingPublisher::TPreparingPublisher(std::unique_ptr<TUploadPublisher> inner)
    : FInner(std::move(inner)), FPreparer(std::make_unique<TPhotoPreparer>()) {}

TPreparingPublisher::~TPreparingPublisher() {
    // Waits for at most the photo being made; its folder goes with it.
    End();
}

void TPreparingPublisher::CheckProfile(const TUploadRequest &request, TDone done) {
    // The first photo is made while the account is checked.
    Begin(request);
    FInner->CheckProfile(request, std::move(done));
}

void TPreparingPublisher::FindWallAlbum(const TUploadRequest &request, TDone done) {
    FInner->FindWallAlbum(request, std::move(done));
}

void TPreparingPublisher::Begin(const TUploadRequest &request) {
    if (request.Kind != TUploadKind::Photo || request.Files.isEmpty())
        return;
    QStringList sources;
    sources.reserve(request.Files.size());
    for (const TUploadFile &file : request.Files)
        sources << file.Path;
    if (FPreparer->Running() && sources == FSources)
        return;
    End();
    FSources = sources;
    FPreparer->Start(sources, FOptions);
}

void TPreparingPublisher::End() {
    FPreparer->Finish();
    FSources.clear();
    FCurrent = -1;
}

int TPreparingPublisher::IndexOf(const TUploadRequest &request, const TUploadFile &file) const {
    // Files come in order, so the search starts after the last one; a file chosen twice
    // is then found at its own place.
    const int count = int(request.Files.size());
    for (int step = 0; step < count; ++step) {
        const int i = (qMax(0, FCurrent) + step) % count;
        if (request.Files[i] == file)
            return i;
    }
    return -1;
}

void TPreparingPublisher::PublishFile(const TUploadRequest &request, const TUploadFile &file,
                                      const QString &albumID, TProgress progress, TDone done) {
    const int index = request.Kind == TUploadKind::Photo ? IndexOf(request, file) : -1;
    if (index < 0) {
        FInner->PublishFile(request, file, albumID, std::move(progress), std::move(done));
        return;
    }
    Begin(request);
    if (FCurrent >= 0 && FCurrent != index)
        FPreparer->Release(FCurrent);
    FCurrent = index;
    const quint64 call = ++FCall;
    const bool last = index == request.Files.size() - 1;
    // The preparer answers on a later turn of the event loop and never after Finish or
    // its destruction, both of which happen here first.
    FPreparer->Take(index,
                    [this, call, last, request, file, albumID, progress = std::move(progress),
                     done = std::move(done)](const TPreparedPhoto &photo) {
                        if (call != FCall)
                            return;
                        if (const auto handler = OnLog)
                            for (const TPrepNote &note : photo.Notes)
                                handler(PhotoPrepNoteText(note));
                        TUploadFile prepared = file;
                        prepared.Path = photo.Path;
                        FInner->PublishFile(request, prepared, albumID, progress,
                                            [this, call, last, done](const TPublishAnswer &answer) {
                                                if (call != FCall)
                                                    return;
                                                if (last)
                                                    End();
                                                done(answer);
                                            });
                    });
}

void TPreparingPublisher::Abort() {
    ++FCall;
    FInner->Abort();
    End();
}
