// libFuzzer target for the JPEG head reader: any bytes, as a whole file and as an EXIF
// block. A finding is a sanitizer report or a result pointing outside the input.

#include "listview/ThumbLoaderExif.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(const TJpegHead &aHead, std::size_t aSize) {
    if (aHead.PreviewLength > 0 &&
        (aHead.PreviewOffset > aSize || aHead.PreviewLength > aSize - aHead.PreviewOffset))
        __builtin_trap();
    if (aHead.NeedBytes != 0 && aHead.NeedBytes <= aSize)
        __builtin_trap();
    if (aHead.Orientation < 1 || aHead.Orientation > 8)
        __builtin_trap();
    if (aHead.HasFrame && (aHead.Width <= 0 || aHead.Height <= 0))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize) {
    Check(ReadJpegHead(aData, aSize), aSize);
    TJpegHead exif;
    ReadExifTiff(aData, aSize, 0, exif);
    Check(exif, aSize);
    return 0;
}
