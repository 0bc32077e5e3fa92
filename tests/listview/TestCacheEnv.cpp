// Every test process of the list gets a shared thumbnail cache of its own, so that the
// tests neither read nor fill the desktop's.

#include "listview/ThumbLoaderCache.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class TPrivateThumbnailCache : public ::testing::Environment {
public:
    void SetUp() override {
        FDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(FDir->isValid());
        SetThumbnailCacheFolder(FDir->path() + QStringLiteral("/thumbnails"));
        SetThumbnailCacheWriting(true);
    }
    void TearDown() override {
        SetThumbnailCacheFolder({});
        FDir.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new TPrivateThumbnailCache);

} // namespace
