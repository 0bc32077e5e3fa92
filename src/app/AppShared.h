#pragma once

// What the wizard's pages and dialogs share, with nothing of any window: the
// program folder, the lists' delete mark and look, the translator every window
// attaches, the text lookup, file names made of server ids, byte and duration
// formats and the upload rate meter. It includes no page and no window, so any
// unit may include it without closing a loop.

#include <QImage>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>

class QWidget;
class TPtListview;
class TRqMultiLang;

// The program's folder with a trailing "/" (where "res/" lies).
QString ProgramFolder();

// The program's id on the desktop: the name of its desktop entry (without
// ".desktop"), of its software-centre metadata, and what docks match its
// windows and its taskbar progress by.
QString DesktopEntryId();

// The delete mark the wizard's lists show on a hovered item: a red disc with
// a white cross.
QImage DeleteMark();

// The look the wizard's thumbnail lists share: one section bar, captions in
// 11 px Arial, stretched rows, single selection. itemWidth is the thumbnail
// width; withExtension shows the items' second line; withDeleteMark puts the
// delete mark on a hovered item.
void PresetWizardList(TPtListview *list, int itemWidth, bool withExtension, bool withDeleteMark);

// The window's translator ("RqMultiLang"), linked to the engine's language
// data and applied once; onChange runs after every language applied.
TRqMultiLang *AttachTranslator(QWidget *window, std::function<void()> onChange = {});

// A text of section "AppRes" with "{1}", "{2}", ... filled from args. When no
// language table holds the key (a window used before the engine exists) the
// fallback is used, filled the same way; without a fallback the key's marker
// ("[AppRes]key") shows.
QString AppText(const QString &key, const QStringList &args = {}, const QString &fallback = {});

// A file name made of a server-sent id: the id itself when it is a plain run
// of letters, digits, "_" and "-" (at most 64), otherwise "id-" followed by
// the SHA-1 of the id in hex, so no id can reach outside its folder or name a
// file of the program's.
QString SafeIdFileName(const QString &id);

// Byte counts and durations as the upload page shows them ("1.5 MB",
// "0:01:05").
QString FormatBytes(double bytes);
QString FormatDuration(qint64 seconds);

// The upload speed over the last few seconds. Counts are the bytes handed to
// the network, which at first run ahead of what went out by the size of the
// socket's send buffer (megabytes); a recent window lets that head start fade
// out, where an average since the start would overstate the speed, and
// understate the time left, for minutes on a slow line.
class TUploadRate {
public:
    static constexpr qint64 kWindowMs = 10000;
    void Clear() { FSamples.clear(); }
    // sent: all bytes sent so far, at atMs on the run's clock.
    void Add(qint64 atMs, double sent);
    // Bytes per second over the window (0 until two samples exist).
    double BytesPerSecond() const;

private:
    std::deque<std::pair<qint64, double>> FSamples;
};
