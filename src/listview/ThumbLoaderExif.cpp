#include "listview/ThumbLoaderExif.h"

#include <cstdint>
#include <cstring>

namespace {

// More segments than any real file has before its frame header; a hostile file made of
// empty segments ends the walk here.
constexpr int kMaxSegments = 10000;
// Directory entries read at most; a real directory has a few dozen.
constexpr unsigned kMaxEntries = 1000;

struct TTiff {
    const unsigned char *Data;
    std::size_t Size;
    bool Big; // "MM": big-endian

    bool Has(std::size_t aAt, std::size_t aCount) const {
        return aAt <= Size && aCount <= Size - aAt;
    }
    unsigned U16(std::size_t at) const {
        const unsigned a = Data[at], b = Data[at + 1];
        return Big ? (a << 8 | b) : (b << 8 | a);
    }
    std::uint32_t U32(std::size_t at) const {
        const std::uint32_t a = Data[at], b = Data[at + 1], c = Data[at + 2], d = Data[at + 3];
        return Big ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    }
    // An entry's value when it is one SHORT or LONG held in the entry itself.
    bool Scalar(std::size_t aEntry, std::uint32_t &aValue) const {
        const unsigned type = U16(aEntry + 2);
        if (U32(aEntry + 4) < 1)
            return false;
        if (type == 3) {
            aValue = U16(aEntry + 8);
            return true;
        }
        if (type == 4) {
            aValue = U32(aEntry + 8);
            return true;
        }
        return false;
    }
};

constexpr unsigned kTagOrientation = 0x0112;
constexpr unsigned kTagCompression = 0x0103;
constexpr unsigned kTagPreviewOffset = 0x0201;
constexpr unsigned kTagPreviewLength = 0x0202;

template <typename F> std::uint32_t WalkDirectory(const TTiff &t, std::uint32_t aOffset, F aEntry) {
    if (!t.Has(aOffset, 2))
        return 0;
    unsigned n = t.U16(aOffset);
    // Entries cut off by the end of the block are not read.
    const std::size_t room = (t.Size - aOffset - 2) / 12;
    if (n > room)
        n = unsigned(room);
    if (n > kMaxEntries)
        n = kMaxEntries;
    for (unsigned i = 0; i < n; ++i)
        aEntry(std::size_t(aOffset) + 2 + 12 * std::size_t(i));
    const std::size_t next = std::size_t(aOffset) + 2 + 12 * std::size_t(n);
    return t.Has(next, 4) ? t.U32(next) : 0;
}

bool IsFrameMarker(unsigned m) {
    // SOF0 .. SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

} // namespace

void ReadExifTiff(const unsigned char *aTiff, std::size_t aSize, std::size_t aBase,
                  TJpegHead &aHead) {
    if (!aTiff || aSize < 8)
        return;
    TTiff t{aTiff, aSize, false};
    if (aTiff[0] == 'M' && aTiff[1] == 'M')
        t.Big = true;
    else if (!(aTiff[0] == 'I' && aTiff[1] == 'I'))
        return;
    if (t.U16(2) != 42)
        return;

    const std::uint32_t first = t.U32(4);
    const std::uint32_t second = WalkDirectory(t, first, [&](std::size_t e) {
        std::uint32_t v;
        if (t.U16(e) == kTagOrientation && t.U16(e + 2) == 3 && t.Scalar(e, v) && v >= 1 && v <= 8)
            aHead.Orientation = int(v);
    });
    // The second directory describes the preview; a pointer back to the first one is a
    // broken file and gives no preview.
    if (second == 0 || second == first)
        return;
    bool hasOffset = false, hasLength = false;
    std::uint32_t offset = 0, length = 0, compression = 6;
    WalkDirectory(t, second, [&](std::size_t e) {
        std::uint32_t v;
        if (!t.Scalar(e, v))
            return;
        switch (t.U16(e)) {
        case kTagPreviewOffset:
            offset = v;
            hasOffset = true;
            break;
        case kTagPreviewLength:
            length = v;
            hasLength = true;
            break;
        case kTagCompression:
            compression = v;
            break;
        default:
            break;
        }
    });
    // A JPEG stream wholly inside the block, starting with its start-of-image marker.
    if (!hasOffset || !hasLength || compression != 6 || length < 4 || !t.Has(offset, length))
        return;
    if (aTiff[offset] != 0xFF || aTiff[offset + 1] != 0xD8)
        return;
    aHead.PreviewOffset = aBase + offset;
    aHead.PreviewLength = length;
}

TJpegHead ReadJpegHead(const unsigned char *aData, std::size_t aSize) {
    TJpegHead head;
    if (!aData || aSize < 2 || aData[0] != 0xFF || aData[1] != 0xD8)
        return head;
    head.IsJpeg = true;
    bool exifSeen = false;
    std::size_t pos = 2;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        if (pos >= aSize) {
            head.NeedBytes = pos + 4;
            return head;
        }
        if (aData[pos] != 0xFF)
            return head; // not a marker where one must be: damaged
        while (pos < aSize && aData[pos] == 0xFF)
            ++pos; // fill bytes
        if (pos >= aSize) {
            head.NeedBytes = pos + 4;
            return head;
        }
        const unsigned marker = aData[pos++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (marker == 0xD9 || marker == 0xDA)
            return head; // end of image or start of scan before any frame header
        if (pos + 2 > aSize) {
            head.NeedBytes = pos + 2;
            return head;
        }
        const std::size_t length = std::size_t(aData[pos]) << 8 | aData[pos + 1];
        if (length < 2)
            return head;
        const std::size_t end = pos + length;
        if (IsFrameMarker(marker)) {
            if (pos + 7 > aSize) {
                head.NeedBytes = pos + 7;
                return head;
            }
            if (length < 7)
                return head;
            head.Height = int(aData[pos + 3]) << 8 | aData[pos + 4];
            head.Width = int(aData[pos + 5]) << 8 | aData[pos + 6];
            head.HasFrame = head.Width > 0 && head.Height > 0;
            return head;
        }
        if (marker == 0xE1 && !exifSeen && length >= 8) {
            if (end > aSize) {
                head.NeedBytes = end + 4;
                return head;
            }
            static const char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
            if (std::memcmp(aData + pos + 2, kExif, sizeof kExif) == 0) {
                exifSeen = true;
                ReadExifTiff(aData + pos + 8, length - 8, pos + 8, head);
            }
        }
        pos = end;
    }
    return head;
}
