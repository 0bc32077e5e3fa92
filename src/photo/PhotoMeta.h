#pragma once

// A photo's metadata (EXIF, IPTC, XMP) through exiv2: the texts the photo page takes
// over as caption and alt text, and the two changes made to what is sent: location
// removed, and the metadata of a re-encoded photo carried over to its new file.
//
// exiv2's XMP toolkit must be set up once before two threads use it; every entry point
// here may run on any thread once PhotoMetaInitialize has run. exiv2's own warnings never
// reach standard error: the ones that mean the metadata could not be read are returned
// as the problem of the step.

#include <QSize>
#include <QString>

// Sets exiv2 up for use from several threads. Call on the UI thread before a worker
// thread uses anything here; later calls do nothing.
void PhotoMetaInitialize();

struct TPhotoTexts {
    // The first non-empty of XMP dc:description, IPTC Caption-Abstract and EXIF
    // ImageDescription, a camera maker's placeholder text counting as empty.
    QString Caption;
    // XMP Iptc4xmpCore:AltTextAccessibility.
    QString AltText;
    // Why the metadata could not be read; empty when it could.
    QString Problem;
};
TPhotoTexts ReadPhotoTexts(const QString &aPath);

// True for the texts cameras write into every photo ("OLYMPUS DIGITAL CAMERA").
bool IsCameraPlaceholder(const QString &aText);

// The outcome of one metadata step.
struct TMetaStep {
    bool Ok = false;      // done (or nothing to do)
    bool Changed = false; // the file was written
    QString Problem;      // why it was not done
};

// Whether the file carries a location: EXIF GPS data or XMP exif:GPS* properties.
// Problem set when the metadata cannot be read (then Changed is meaningless).
TMetaStep FindLocation(const QString &aPath);

// Removes EXIF GPS data and XMP exif:GPS* from aPath in place. Only the metadata is
// rewritten; the picture data stays byte for byte. Changed is false when there was no
// location.
TMetaStep RemoveLocation(const QString &aPath);

// Carries the metadata of aSource over to aTarget, a JPEG re-encoded from it whose
// pixels are now upright and aSize large: orientation 1, pixel dimensions updated, EXIF
// thumbnail dropped, location dropped when aRemoveLocation, everything else kept. The
// colour profile aTarget already holds stays.
TMetaStep CopyMetadataToFitted(const QString &aSource, const QString &aTarget, QSize aSize,
                               bool aRemoveLocation);
