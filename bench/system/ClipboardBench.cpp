// A dictation while another application holds a large text on the clipboard, through the real X11 clipboard
// on a private X server: how long the main thread is kept from its event loop at the start (the context
// hint reads the clipboard), through the paste and the restore of the user's clipboard, and while another
// application reads the restored contents; and how much memory the dictation leaves behind.
#include "BenchTargets.h"
#include "ClipboardOwners.h"
#include "TargetProcess.h"
#include "core/AppStateHarness.h"
#include "lexicon/PersonalLexiconStore.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/XTestInputSynth.h"
#include "system/ContextInjector.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qsizetype kClipboardBytes = 50 * 1024 * 1024;
constexpr int kWaitMs = 60000;
// One frame: the window must not miss one.
constexpr double kStallTargetMs = 16;
// Once the restore is done and someone else has copied, the dictation leaves no more than this behind.
constexpr double kLeftBehindTargetMb = 8;
// Once restored, the user's contents are held once (we serve them now), and not much more.
constexpr double kServingTargetMb = kClipboardBytes / (1024.0 * 1024.0) + 16;

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The longest gap between two turns of the main thread's event loop while it is watched.
class StallProbe {
public:
    StallProbe()
    {
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { look(); });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_tick.start();
    }
    double stopMs()
    {
        look();
        m_tick.stop();
        return m_worst / 1e6;
    }

private:
    void look()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
    }
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// The real clipboard under an AppState on fakes otherwise, with another application (the desktop tests'
// target) as the clipboard's owner.
struct Desk {
    Desk() : target({QStringLiteral("lineedit")})
    {
        h.clipboardOverride = &clipboard;
        // The editor's paste asks for the text over a connection of its own, as a real one does.
        h.inputSynth.asks = [this](bool fromPrimary) { (void)editor.request(fromPrimary); };
        h.focusEmptyFieldOf({QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), 4242,
                             QStringLiteral("notes.md — Kate"), editor.windowId()});
        h.start(AppStateHarness::verbatimDictation());
        h.state->lexiconStore().setEntries({});
    }

    // Runs the main loop and due virtual-time work until `done`; false after kWaitMs.
    bool pump(const std::function<bool()>& done)
    {
        const QDeadlineTimer deadline(kWaitMs);
        QTimer wake;
        wake.start(5);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            h.scheduler.runDue();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    bool copyInTarget(const QByteArray& command)
    {
        const quint64 before = clipboard.changeCount();
        return target.request(command, "COPIED") && pump([&] { return clipboard.changeCount() > before; });
    }

    PasteRequester editor;
    QtClipboard clipboard;
    AppStateHarness h;
    TargetProcess target;
    XTestInputSynth keys;
};

} // namespace

static void BM_DictationWithALargeClipboard(benchmark::State& state)
{
    Desk desk;
    if (!desk.target.start()) {
        state.SkipWithError("the target application or the X connection did not come up");
        return;
    }
    AppState& app = *desk.h.state;
    // The first dictation has the lexicon's Mandarin transform built, a few MB kept for every later one:
    // built beforehand, it is not taken for what the clipboard left behind.
    QObject context;
    bool warmed = false;
    QObject::connect(&app.lexiconStore(), &PersonalLexiconStore::recallKeysWarmed, &context,
                     [&] { warmed = true; });
    app.lexiconStore().prepareRecall();
    if (!desk.pump([&] { return warmed; })) {
        state.SkipWithError("the lexicon's recall keys were never derived");
        return;
    }
    StallProbe probe;
    double startStall = 0, restoreStall = 0, serveStall = 0, serving = 0, leftBehind = 0;
    for (auto _ : state) {
        if (!desk.copyInTarget("COPYTEXT " + QByteArray::number(kClipboardBytes))) {
            state.SkipWithError("the target did not copy");
            return;
        }
        const double before = residentMb();

        probe.start();
        app.beginDictationSession();
        const bool began = desk.pump([&] { return !app.isStartingSession(); }) && app.isSessionActive();
        startStall = std::max(startStall, probe.stopMs());
        if (!began) {
            state.SkipWithError("the dictation did not begin");
            return;
        }

        desk.h.engine->transcripts.push_back({QStringLiteral("今天开会"), 2});
        probe.start();
        auto finished = watch(app.finishDictationSession());
        desk.h.scheduler.advance(100ms);
        // Virtual time stands while the user's clipboard is read (however long 50 MB take on a busy
        // machine); once the paste keys are out, the editor's request is looked for on virtual time.
        desk.h.inputSynth.clearActions();
        bool restored = desk.pump([&] { return !desk.h.inputSynth.actions().isEmpty() || finished->done; });
        restored = restored && desk.pump([&] {
            desk.h.scheduler.advance(ContextInjector::kClipboardRequestPoll);
            return finished->done;
        });
        // The restore comes no earlier than this after the paste. Our serving thread takes the clipboard a
        // moment later (later on a busy machine): only then does another application's paste reach it.
        desk.h.scheduler.advance(ContextInjector::kClipboardRestoreDelay);
        restored = restored && desk.pump([&] { return !app.contextInjector().hasPendingClipboardRestore(); });
        restoreStall = std::max(restoreStall, probe.stopMs());
        restored = restored && desk.pump([&] { return desk.clipboard.selectionTaken(); });
        if (!restored || !desk.clipboard.ownsContents()) {
            state.SkipWithError("the user's clipboard was not restored");
            return;
        }

        const double restoredAt = residentMb();

        // Another application pastes it. Qt there stamps its request with the last X event it saw, and ours
        // refuses one older than our restore: like a user's next paste, it gets a key first.
        const QString typed = desk.target.text() + QLatin1Char(' ');
        if (!desk.keys.typeText(QStringLiteral(" ")) || desk.target.waitForText(typed) != typed) {
            state.SkipWithError("the target did not take a key");
            return;
        }
        probe.start();
        const std::optional<QByteArrayList> size = desk.target.request("CLIPBOARDSIZE", "CLIPBOARDSIZE");
        serveStall = std::max(serveStall, probe.stopMs());
        if (!size || size->value(0).toLongLong() != kClipboardBytes) {
            state.SkipWithError("the restored clipboard was not served whole");
            return;
        }
        serving = std::max(serving, restoredAt - before);

        // Someone copies something small: what we held for the user goes.
        if (!desk.copyInTarget("COPY " + QByteArray("small").toBase64())) {
            state.SkipWithError("the target did not copy");
            return;
        }
        desk.pump([&] { return !desk.clipboard.ownsContents(); });
        leftBehind = std::max(leftBehind, residentMb() - before);
    }
    BenchTargets::report(state, "start_stall_ms", startStall, kStallTargetMs);
    BenchTargets::report(state, "restore_stall_ms", restoreStall, kStallTargetMs);
    BenchTargets::report(state, "serve_stall_ms", serveStall, kStallTargetMs);
    BenchTargets::report(state, "rss_after_restore_mb", serving, kServingTargetMb);
    BenchTargets::report(state, "rss_left_behind_mb", leftBehind, kLeftBehindTargetMb);
}
BENCHMARK(BM_DictationWithALargeClipboard)->Iterations(3)->Unit(benchmark::kMillisecond);
