#pragma once

// Reads the caption and alt text written into photos (PhotoMeta's ReadPhotoTexts) on a
// worker thread of low priority, so that adding thousands of photos to the list never
// waits for their files. Answers come back on the UI thread in batches, through
// QMetaObject::invokeMethod with the reader as context; destroying the reader drops
// what is queued and waits for at most the file being read.

#include "photo/PhotoMeta.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

struct TPhotoTextsOf {
    QString Path;
    TPhotoTexts Texts;
};

class TPhotoTextReader : public QObject {
    Q_OBJECT
public:
    explicit TPhotoTextReader(QObject *parent = nullptr);
    ~TPhotoTextReader() override;

    // Queues the files, read in this order.
    void Read(const QStringList &aPaths);
    // Drops what is queued; texts already read but not yet handed over still come.
    void Clear();
    // Files queued or being read.
    bool Busy() const;

    // Texts of files read, in the order queued, on the UI thread.
    std::function<void(TPhotoTextReader *sender, const QList<TPhotoTextsOf> &texts)> OnTexts;

private:
    struct TShared;
    std::shared_ptr<TShared> FShared;
    class QThread *FThread = nullptr;
    int FPending = 0; // files queued whose texts have not come back
};
