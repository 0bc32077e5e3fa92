#include "listview/ThumbLoader.h"

#include "listview/PtListview.h"
#include "listview/ThumbLoaderCache.h"
#include "listview/ThumbLoaderExif.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

QRect FitRect(QSize aSize, const QRect &aBox) {
    const int W = aBox.width();
    const int H = aBox.height();
    int rw, rh;
    if (W == 0 || H == 0) {
        rw = W;
        rh = H;
    } else if (aSize.width() == 0 || aSize.height() == 0) {
        rw = aSize.width();
        rh = aSize.height();
    } else {
        // 64-bit products: a 4000 x 3000 picture in a 300 box stays far from overflow,
        // but pictures reported by a broken header need not.
        const qint64 w = aSize.width(), h = aSize.height();
        if (h * W < w * H) {
            rw = W;
            rh = int(qint64(W) * h / w);
        } else {
            rw = int(qint64(H) * w / h);
            rh = H;
        }
    }
    return QRect(aBox.left() + (W - rw) / 2, aBox.top() + (H - rh) / 2, rw, rh);
}

namespace {

const QColor kThumbBackground(230, 230, 230);

// The head of a JPEG file, read further while its segments run on before the frame
// header (large EXIF, XMP or colour-profile blocks), up to a limit.
TJpegHead ReadHead(QFile &aFile, QByteArray &aBytes) {
    constexpr qint64 kFirst = 64 * 1024;
    constexpr qint64 kMost = 16 * 1024 * 1024;
    qint64 want = kFirst;
    for (;;) {
        if (!aFile.seek(0))
            return {};
        aBytes = aFile.read(want);
        const TJpegHead head =
            ReadJpegHead(reinterpret_cast<const unsigned char *>(aBytes.constData()),
                         std::size_t(aBytes.size()));
        if (head.NeedBytes == 0 || aBytes.size() < want || want >= kMost ||
            qint64(head.NeedBytes) <= aBytes.size())
            return head;
        want = std::min(std::max(qint64(head.NeedBytes), want * 2), kMost);
    }
}

// Turns a picture stored with EXIF orientation aOrientation upright.
QImage TurnUpright(const QImage &aImage, int aOrientation) {
    switch (aOrientation) {
    case 2:
        return aImage.mirrored(true, false);
    case 3:
        return aImage.mirrored(true, true);
    case 4:
        return aImage.mirrored(false, true);
    case 5:
        return aImage.mirrored(true, false).transformed(QTransform().rotate(270));
    case 6:
        return aImage.transformed(QTransform().rotate(90));
    case 7:
        return aImage.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return aImage.transformed(QTransform().rotate(270));
    default:
        return aImage;
    }
}

// True when aPicture has the shape of a picture of aWhole (within a pixel either way) and
// can make a thumbnail of aFit without being enlarged, or is the whole picture itself.
bool Serves(QSize aPicture, QSize aWhole, QSize aFit) {
    const qint64 W = aWhole.width(), H = aWhole.height();
    const qint64 skew = std::abs(qint64(aPicture.height()) * W - qint64(aPicture.width()) * H);
    if (skew > std::min(W, H))
        return false;
    return aPicture == aWhole ||
           (aPicture.width() >= aFit.width() && aPicture.height() >= aFit.height());
}

// aBitmap becomes aFit, the picture scaled into it over the grey that shows through
// transparent parts.
void Compose(QImage &aBitmap, const QImage &aPicture, QSize aFit) {
    aBitmap = QImage(aFit, QImage::Format_RGB32);
    aBitmap.fill(kThumbBackground);
    const QImage scaled = aPicture.size() == aFit ? aPicture
                                                  : aPicture.scaled(aFit, Qt::IgnoreAspectRatio,
                                                                    Qt::SmoothTransformation);
    QPainter painter(&aBitmap);
    painter.drawImage(QPoint(0, 0), scaled);
}

// The camera's preview, upright, when it serves a thumbnail of aFit; null otherwise.
QImage PreviewPicture(const QByteArray &aHead, const TJpegHead &aJpeg, QSize aFit) {
    if (aJpeg.PreviewLength == 0 || aJpeg.PreviewOffset > std::size_t(aHead.size()) ||
        aJpeg.PreviewLength > std::size_t(aHead.size()) - aJpeg.PreviewOffset)
        return {};
    QByteArray bytes = QByteArray::fromRawData(aHead.constData() + aJpeg.PreviewOffset,
                                               qsizetype(aJpeg.PreviewLength));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // The preview carries no orientation of its own: the photo's is applied below.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    const bool turned = aJpeg.Orientation >= 5;
    const QSize stored(aJpeg.Width, aJpeg.Height);
    if (!size.isValid() || !Serves(size, stored, turned ? aFit.transposed() : aFit))
        return {};
    QImage preview;
    if (!reader.read(&preview) || preview.size() != size)
        return {};
    return TurnUpright(preview, aJpeg.Orientation);
}

} // namespace

bool LoadThumbnail(const QString &aFileName, int aWidth, int aHeight, QImage &aBitmap,
                   TThumbSource *aSource, const TThumbLoadSteps &aSteps) {
    if (aSource)
        *aSource = TThumbSource::None;
    const QFileInfo info(aFileName);
    if (aFileName.isEmpty() || !info.isFile())
        return false;
    const QRect box(0, 0, aWidth, aHeight);
    const bool boxed = aWidth > 0 && aHeight > 0;
    TThumbCacheKey key;
    const bool keyed = MakeThumbCacheKey(aFileName, key);

    // What a JPEG's head tells, without decoding: size, orientation, preview.
    QByteArray head;
    TJpegHead jpeg;
    {
        QFile file(aFileName);
        if (file.open(QIODevice::ReadOnly))
            jpeg = ReadHead(file, head);
    }
    QSize upright;
    if (jpeg.HasFrame) {
        upright = QSize(jpeg.Width, jpeg.Height);
        if (jpeg.Orientation >= 5)
            upright.transpose();
    }

    // Other formats are asked for their size by the decoder, which is kept for later.
    std::unique_ptr<QImageReader> reader;
    QSize raw;
    bool turned = false;
    const auto openReader = [&] {
        reader = std::make_unique<QImageReader>(aFileName);
        // Photos from cameras and phones are stored sideways with an orientation tag.
        reader->setAutoTransform(true);
        raw = reader->size();
        turned = reader->transformation() & QImageIOHandler::TransformationRotate90;
    };

    if (boxed && aSteps.ReadCache && keyed && !key.InCache) {
        if (!upright.isValid() && !jpeg.IsJpeg) {
            openReader();
            if (raw.isValid())
                upright = turned ? raw.transposed() : raw;
        }
        for (const TThumbCacheSize &size : kThumbCacheSizes) {
            if (size.Pixels < std::max(aWidth, aHeight))
                continue;
            const QImage cached = ReadCachedThumbnail(key, size.Folder);
            if (cached.isNull())
                continue;
            const QSize fit = FitRect(upright.isValid() ? upright : cached.size(), box).size();
            if (fit.isEmpty() || (upright.isValid() && !Serves(cached.size(), upright, fit)))
                continue;
            Compose(aBitmap, cached, fit);
            if (aSource)
                *aSource = TThumbSource::SharedCache;
            return true;
        }
    }

    if (boxed && aSteps.UsePreview && jpeg.HasFrame) {
        const QSize fit = FitRect(upright, box).size();
        if (!fit.isEmpty()) {
            const QImage preview = PreviewPicture(head, jpeg, fit);
            if (!preview.isNull()) {
                Compose(aBitmap, preview, fit);
                if (aSource)
                    *aSource = TThumbSource::Preview;
                return true;
            }
        }
    }

    // Decoding: files this program failed on before are not tried again until they change.
    const bool writing = aSteps.WriteCache && ThumbnailCacheWriting() && keyed && !key.InCache;
    if (writing && HasFailedThumbnail(key))
        return false;
    const auto failed = [&] {
        if (writing)
            WriteFailedThumbnail(key);
        return false;
    };

    if (!reader)
        openReader();
    QImage full;
    if (!raw.isValid()) {
        // Some formats only know their size once decoded.
        full = reader->read();
        if (full.isNull())
            return failed();
        raw = full.size();
    }
    upright = (turned && full.isNull()) ? raw.transposed() : raw;
    const QRect fitRect = FitRect(upright, box);
    const QSize fit = fitRect.size();

    if (fit.width() <= 0 || fit.height() <= 0) {
        // Nothing to draw the picture into: the bitmap keeps its size, grey.
        if (!aBitmap.isNull())
            aBitmap.fill(kThumbBackground);
        return true;
    }

    // Decoded at the cache's size when it is to be written back: the smallest of the two
    // sizes the standard has writers make that holds the box. Pictures no larger than
    // that gain nothing from a cache entry.
    const TThumbCacheSize *cacheSize = nullptr;
    QSize decodeSize = fit;
    if (writing) {
        for (int i = 0; i < 2; ++i) {
            const TThumbCacheSize &s = kThumbCacheSizes[i];
            if (s.Pixels >= std::max(aWidth, aHeight)) {
                const QSize sized = FitRect(upright, QRect(0, 0, s.Pixels, s.Pixels)).size();
                if (upright.width() > s.Pixels || upright.height() > s.Pixels) {
                    if (!sized.isEmpty()) {
                        cacheSize = &s;
                        decodeSize = sized;
                    }
                }
                break;
            }
        }
    }

    QImage picture;
    if (full.isNull()) {
        // The size asked for is in the file's own orientation: the turn comes after
        // decoding. For JPEG this decodes at 1/2, 1/4 or 1/8 scale directly.
        reader->setScaledSize(turned ? decodeSize.transposed() : decodeSize);
        picture = reader->read();
        if (picture.isNull())
            return failed();
    } else {
        picture = full.scaled(decodeSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (cacheSize)
        WriteCachedThumbnail(key, cacheSize->Folder, picture);
    Compose(aBitmap, picture, fit);
    if (aSource)
        *aSource = TThumbSource::Decode;
    return true;
}

// ---------------------------------------------------------------------------------------

namespace {
std::atomic<int> GDefaultPriority{int(QThread::IdlePriority)};
}

struct TThumbLoader::TShared {
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Terminated = false;
    bool HasJob = false;
    quint64 Job = 0;
    QString FileName;
    QSize Box;
    TOnBeforeThumbLoadEvent Hook;
};

QThread::Priority TThumbLoader::DefaultPriority() {
    return QThread::Priority(GDefaultPriority.load());
}

void TThumbLoader::SetDefaultPriority(QThread::Priority aPriority) {
    GDefaultPriority.store(int(aPriority));
}

TThumbLoader::TThumbLoader(QObject *parent)
    : QObject(parent), FShared(std::make_shared<TShared>()) {}

TThumbLoader::~TThumbLoader() {
    Terminate();
}

QThread::Priority TThumbLoader::ThreadPriority() const {
    return FThread ? FThread->priority() : QThread::InheritPriority;
}

void TThumbLoader::Start() {
    if (FThread || FTerminated)
        return;
    FShared->Hook = OnBeforeItemThumbLoad;
    // Qt converts and scales large pictures on its shared thread pool, whose threads take
    // the priority of the thread that starts them. Started from this idle-priority worker
    // they would later run the user interface's own image work at idle priority, and the
    // interface would wait for them whenever the machine is busy. An explicit choice made
    // elsewhere is kept.
    if (QThreadPool *pool = QThreadPool::globalInstance();
        pool && pool->threadPriority() == QThread::InheritPriority)
        pool->setThreadPriority(QThread::NormalPriority);
    std::shared_ptr<TShared> shared = FShared;
    FThread = QThread::create([shared, this] { WorkerLoop(shared, this); });
    FThread->setObjectName(QStringLiteral("ThumbLoader"));
    FThread->start(DefaultPriority());
}

void TThumbLoader::Terminate() {
    if (FTerminated)
        return;
    FTerminated = true;
    {
        std::lock_guard<std::mutex> lock(FShared->Mutex);
        FShared->Terminated = true;
        FShared->HasJob = false;
    }
    FShared->Wake.notify_all();
    if (FThread) {
        // Waits for at most the picture being decoded; its result is dropped.
        FThread->wait();
        delete FThread;
        FThread = nullptr;
    }
    FTaskList.clear();
    FCurrentItem = nullptr;
    FBusy = false;
}

void TThumbLoader::SetThumbSize(int aWidth, int aHeight) {
    FThumbWidth = aWidth;
    FThumbHeight = aHeight;
}

void TThumbLoader::AddTask(int aSection, const QString &aFileName, TPtListItem *aItem) {
    if (FTerminated)
        return;
    const QString key = QString::number(aSection) + u'=' + aFileName;
    for (int i = 0; i < FTaskList.size(); ++i) {
        if (FTaskList.at(i).Key.compare(key, Qt::CaseInsensitive) == 0) {
            // Already waiting behind the head: the task stands. Found at the head it may be
            // picked up at any moment, so it is queued once more.
            if (i > 0)
                return;
            break;
        }
    }
    FTaskList.append(TTask{key, aItem});
    SchedulePick();
}

void TThumbLoader::ClearTask(int aSection) {
    if (aSection < 0)
        FTaskList.clear();
    const QString prefix = QString::number(aSection) + u'=';
    for (int i = int(FTaskList.size()) - 1; i >= 0; --i) {
        if (FTaskList.at(i).Key.startsWith(prefix, Qt::CaseInsensitive))
            FTaskList.removeAt(i);
    }
}

void TThumbLoader::ItemGone(TPtListItem *aItem) {
    if (!aItem)
        return;
    for (int i = int(FTaskList.size()) - 1; i >= 0; --i) {
        if (FTaskList.at(i).Item == aItem)
            FTaskList.removeAt(i);
    }
    if (FCurrentItem == aItem)
        FCurrentItem = nullptr; // the result still comes back, and is dropped
}

void TThumbLoader::ItemOutdated(TPtListItem *aItem) {
    if (aItem && FCurrentItem == aItem)
        FCurrentOutdated = true;
}

void TThumbLoader::SchedulePick() {
    if (FPickScheduled || FBusy || FTerminated || FTaskList.isEmpty())
        return;
    FPickScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { PickNextTask(); }, Qt::QueuedConnection);
}

void TThumbLoader::PickNextTask() {
    FPickScheduled = false;
    if (FTerminated || FBusy)
        return;
    FCurrentItem = nullptr;
    FCurrentFN.clear();
    // A paint while an item's thumbnail was being made queued it again; the repaint that
    // would drop that task comes after this pick, so a task whose item already has its
    // thumbnail is dropped here rather than made a second time.
    while (!FTaskList.isEmpty() && FTaskList.first().Item->Loaded())
        FTaskList.removeFirst();
    if (FTaskList.isEmpty())
        return;
    const TTask task = FTaskList.takeFirst();
    FCurrentItem = task.Item;
    FCurrentOutdated = false;
    // The item's file name now, not the one in the key: a page may have changed it.
    FCurrentFN = task.Item->FileName();
    FBusy = true;
    ++FJobSerial;
    {
        std::lock_guard<std::mutex> lock(FShared->Mutex);
        FShared->HasJob = true;
        FShared->Job = FJobSerial;
        FShared->FileName = FCurrentFN;
        FShared->Box = QSize(FThumbWidth, FThumbHeight);
    }
    FShared->Wake.notify_one();
}

void TThumbLoader::TaskDone(quint64 aJob, const QImage &aBitmap, bool aOk, QSize aBox) {
    if (FTerminated || !FBusy || aJob != FJobSerial)
        return;
    FBusy = false;
    TPtListItem *item = FCurrentItem;
    FCurrentItem = nullptr;
    if (aOk && item) {
        FThumbBmp = aBitmap;
        FThumbBmpCurrent = aBox == QSize(FThumbWidth, FThumbHeight) && !FCurrentOutdated;
        QPointer<TThumbLoader> self(this);
        if (OnThumbLoaded)
            OnThumbLoaded(this, item);
        if (!self)
            return;
        FThumbBmp = QImage();
    }
    SchedulePick();
}

void TThumbLoader::WorkerLoop(std::shared_ptr<TShared> aShared, TThumbLoader *aLoader) {
    for (;;) {
        quint64 job;
        QString fileName;
        QSize box;
        {
            std::unique_lock<std::mutex> lock(aShared->Mutex);
            // The predicate is checked under the lock, so a wake-up is never lost.
            aShared->Wake.wait(lock, [&] { return aShared->Terminated || aShared->HasJob; });
            if (aShared->Terminated)
                return;
            aShared->HasJob = false;
            job = aShared->Job;
            fileName = aShared->FileName;
            box = aShared->Box;
        }

        QImage bitmap;
        if (box.width() > 0 && box.height() > 0) {
            bitmap = QImage(box, QImage::Format_RGB32);
            bitmap.fill(QColor(230, 230, 230));
        }
        bool defaultLoad = true;
        if (aShared->Hook) {
            try {
                aShared->Hook(fileName, bitmap, defaultLoad);
            } catch (...) {
                // A page's hook never ends the loader; it goes on with bDefaultLoad as left.
            }
        }
        bool ok = true;
        if (defaultLoad) {
            try {
                ok = LoadThumbnail(fileName, box.width(), box.height(), bitmap);
            } catch (...) {
                ok = false;
            }
        }

        std::lock_guard<std::mutex> lock(aShared->Mutex);
        if (aShared->Terminated)
            return;
        // Posted while the loader is known to be alive (its destructor joins this thread
        // first); a posted call still pending when it dies is discarded with it.
        QMetaObject::invokeMethod(
            aLoader, [aLoader, job, bitmap, ok, box] { aLoader->TaskDone(job, bitmap, ok, box); },
            Qt::QueuedConnection);
    }
}
