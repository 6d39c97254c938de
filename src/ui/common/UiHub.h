#pragma once

// The GUI thread's notice board. The main window, as the receiving end of the UI link, posts here
// what the link brings (a bundle or port control bound, the configuration or the groups changed,
// new readings, report progress, the shut-down's detaching) and what the window itself decides
// (advanced mode, the texts' language). Each page connects itself in its own Subscribe(), so a new
// page is one line in the main window, and a page that connects to `detaching` drops every object
// the controller is about to free.
//
// A page that changes the configuration or the groups tells the UI link (the workers' path too);
// the link brings it back here, so every page, the changer included, refreshes from one signal.
//
// Threads: GUI thread only. Every connection is direct; a slot runs inside the emit.

#include <QObject>
#include <cstdint>
#include <string>
#include <vector>

#include "model/UiLink.h"

namespace quillo {

class TMainDBParamsV4;
class TMeasureLog;
class TReportThr;
class TUiLink;

class TUiHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Bindings: set once per run of the controller; `detaching` takes them all back.
    void linkBound(TUiLink* link);
    void bundleBound(TMainDBParamsV4* bundle);
    void portControlBound(TMeasureLog* portControl);
    void reportThreadBound(TReportThr* reportThread);
    // The controller frees the port control, the report thread and the bundle right after this.
    void detaching();

    // Changes.
    void configChanged(TMainDBParamsV4* bundle);
    void groupsChanged(TMainDBParamsV4* bundle);
    void installListChanged(TMainDBParamsV4* bundle);
    void measurementUpdated();
    void reportProgress(int code);
    void reportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount);
    void advancedModeChanged(bool on);
    // An alarm definition was made or changed (the configuration's list holds it).
    void alarmDefsChanged();
    // The archive forwarder's latest state (the status bar's archive line).
    void archiveStatus(const TArchiveStatus& status);
    // Every text is to be set again in the current language.
    void retranslate();
};

}  // namespace quillo

// The bound objects travel as opaque pointers: a page may connect without their full types.
Q_DECLARE_OPAQUE_POINTER(quillo::TMainDBParamsV4*)
Q_DECLARE_OPAQUE_POINTER(quillo::TMeasureLog*)
Q_DECLARE_OPAQUE_POINTER(quillo::TReportThr*)
Q_DECLARE_OPAQUE_POINTER(quillo::TUiLink*)
