#pragma once

// What the album, upload and results steps share: their registration with the
// wizard, language texts with arguments, and the helpers the pages and their
// tests agree on.

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>

class QWidget;
class TRqMultiLang;

// Registers the album page, the upload page and the results page as the pages
// of their steps. The program calls it once before the main window exists.
void RqRegisterUploadPages();

// The window's translator ("RqMultiLang"), linked to the engine's language
// data and applied once; onChange runs after every language applied.
TRqMultiLang *AttachTranslator(QWidget *window, std::function<void()> onChange = {});

// A text of section "AppRes" with "{1}", "{2}", ... filled.
QString UploadText(const QString &key, const QStringList &args = {});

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
