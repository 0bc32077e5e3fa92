#pragma once

// What the desktop around the window learns of an upload run: its progress on
// the taskbar entry, and a notice when it ends while the window is not the
// active one, whose action brings the results to the front.

#include "app/uUploadRun.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

class QWidget;
class TRqDesktopNotifier;
class TRqLauncherEntry;

class TRunNotices : public QObject {
    Q_OBJECT
public:
    // widget: a widget of the program's window (the window it sits in then
    // is raised by the notice's action).
    explicit TRunNotices(QWidget *widget, QObject *parent = nullptr,
                         const QDBusConnection &bus = QDBusConnection::sessionBus());

    void Progress(const TUploadGauges &gauges);
    // The run ended by itself: the bar goes, and a notice comes unless the
    // person is looking at the window.
    void Ended(const TUploadOutcome &outcome);
    // The run was stopped by the person: only the bar goes.
    void Stopped();

    TRqDesktopNotifier *Notifier() const { return FNotifier; }

private:
    QPointer<QWidget> FWidget;
    TRqDesktopNotifier *FNotifier = nullptr;
    TRqLauncherEntry *FLauncher = nullptr;
};
