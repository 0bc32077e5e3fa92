#pragma once

// Reads what the head of a JPEG file tells without decoding it: the picture's size, its
// EXIF orientation and where the camera's embedded preview lies. Plain C++ over a byte
// buffer, so that it can be fuzzed on its own; every offset is checked against the
// buffer, and the walk over segments is bounded.

#include <cstddef>

struct TJpegHead {
    bool IsJpeg = false;   // the data starts with a JPEG start-of-image marker
    bool HasFrame = false; // the frame header was found: Width and Height are set
    int Width = 0;         // as stored, before the orientation is applied
    int Height = 0;
    int Orientation = 1; // EXIF orientation 1 .. 8; 1 when absent or invalid
    // The preview of the EXIF block's second directory (a JPEG stream), as an offset into
    // the data and a length; length 0 when there is none.
    std::size_t PreviewOffset = 0;
    std::size_t PreviewLength = 0;
    // When the data ended before the frame header: the size the data must have for the
    // walk to go on. 0 when the answer is final.
    std::size_t NeedBytes = 0;
};

TJpegHead ReadJpegHead(const unsigned char *aData, std::size_t aSize);

// The EXIF part alone: a TIFF structure of aSize bytes. Sets aHead's Orientation and
// preview (offsets into the TIFF structure plus aBase).
void ReadExifTiff(const unsigned char *aTiff, std::size_t aSize, std::size_t aBase,
                  TJpegHead &aHead);
