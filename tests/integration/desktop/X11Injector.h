#pragma once

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/EwmhWorkspace.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/XTestInputSynth.h"
#include "system/ContextInjector.h"
#include "system/SyntheticKeyLedger.h"
#include "util/Scheduler.h"

// The injector wired as the application wires it on an X11 desktop: AT-SPI, XTest, the Qt clipboard and
// EWMH, on the main thread's scheduler.
struct X11Injector {
    AtspiAccessibility accessibility;
    XTestInputSynth synth;
    EwmhWorkspace workspace;
    QtClipboard clipboard;
    MainThreadScheduler scheduler;
    SyntheticKeyLedger ledger{scheduler.clock()};
    ContextInjector injector{accessibility, synth, clipboard, workspace, scheduler, ledger};
};
