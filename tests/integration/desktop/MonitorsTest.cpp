// Two monitors side by side at twice the scale (QT_SCALE_FACTOR=2), on an X server of the test's own: the
// pill finds a caret on the right monitor through accessibility and sits below it there, and without a
// caret it waits at the bottom of the monitor of the focused window, not of the primary one.
#include "TargetProcess.h"
#include "X11Injector.h"
#include "model/AudioLevelBus.h"
#include "model/PipelinePhase.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/EwmhWorkspace.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/X11OverlayWindow.h"
#include "platform/linux/XTestInputSynth.h"
#include "system/ContextInjector.h"
#include "system/SyntheticKeyLedger.h"
#include "ui/pill/FloatingPillController.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/linux/XlibIncludes.h"

namespace {

constexpr int kWaitMs = 30000;
const QSizeF kPill(FloatingPillController::kPillSize);

QScreen* screenNamed(const char* name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == QLatin1String(name))
            return screen;
    }
    return nullptr;
}

// Where a window's top-left corner is on the screen, in device pixels; nullopt without one.
std::optional<QPoint> positionOf(unsigned long window)
{
    ::Display* display = window ? XOpenDisplay(nullptr) : nullptr;
    if (!display)
        return std::nullopt;
    ::Window child = 0;
    int x = 0, y = 0;
    const bool found =
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return found ? std::optional(QPoint(x, y)) : std::nullopt;
}

// Moves the target's top-level window to device pixels (x, y), as the user drags it there; no window manager
// runs, so the window goes there at once.
bool moveWindow(unsigned long window, int x, int y)
{
    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XMoveWindow(display, window, x, y);
    XSync(display, False);
    XCloseDisplay(display);
    return QTest::qWaitFor([&] { return positionOf(window) == QPoint(x, y); }, kWaitMs);
}

} // namespace

class TwoMonitors : public ::testing::Test, protected X11Injector {
protected:
    void SetUp() override
    {
        left = screenNamed("left");
        right = screenNamed("right");
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        ASSERT_TRUE(left && right);
        ASSERT_EQ(right->devicePixelRatio(), 2.0);
        ASSERT_EQ(QGuiApplication::primaryScreen(), left);
        ASSERT_TRUE(accessibility.requestTrust());
    }

    // Starts the target, moves it to the right monitor and types into it.
    void startOnTheRight(TargetProcess& target)
    {
        ASSERT_TRUE(target.start());
        ASSERT_TRUE(moveWindow(target.windowId(), 1280 + 400, 300))
            << "the target did not go to the right monitor";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return accessibility.focusedElement(target.processId()).has_value(); }, kWaitMs));
        target.setText(QStringLiteral("写在右边的显示器上"));
    }

    // The caret the target reports, in its own pixels.
    static QRect reportedCaret(TargetProcess& target)
    {
        const std::optional<QByteArrayList> words = target.request("CARET", "CARET");
        if (!words || words->size() != 4)
            return {};
        return {words->at(0).toInt(), words->at(1).toInt(), words->at(2).toInt(), words->at(3).toInt()};
    }

    void expectPillBelow(const QRectF& caret)
    {
        ASSERT_TRUE(QRectF(right->geometry()).contains(caret.center()))
            << "the caret is not on the right monitor";
        std::optional<QPointF> origin;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (origin = injector.focusedCaretOrigin(kPill)).has_value(); },
                                    kWaitMs));
        EXPECT_TRUE(QRectF(right->availableGeometry()).contains(QRectF(*origin, kPill)))
            << "the pill at " << origin->x() << "," << origin->y() << " is not on the right monitor";
        EXPECT_NEAR(origin->x() + kPill.width() / 2, caret.center().x(), 3) << "centred under the caret";
        // The character's box read over accessibility is a little taller than the cursor the target draws.
        EXPECT_NEAR(origin->y(), caret.bottom() + ContextInjector::kPillCaretGap, 8)
            << "just below the caret";
    }

    QScreen* left = nullptr;
    QScreen* right = nullptr;
};

// A Qt application scaled as we are reports its caret in our logical pixels; the right monitor's start
// there is not where the left one ends.
TEST_F(TwoMonitors, ThePillSitsBelowTheCaretOfAQtApplicationOnTheRightMonitor)
{
    TargetProcess target({QStringLiteral("lineedit")}, accessibleEnvironment());
    startOnTheRight(target);
    if (HasFatalFailure())
        return;
    expectPillBelow(QRectF(reportedCaret(target)));
}

// A GTK application at its own scale reports its caret in device pixels, which the right monitor halves.
TEST_F(TwoMonitors, ThePillSitsBelowTheCaretOfAGtkApplicationOnTheRightMonitor)
{
    TargetProcess target({QStringLiteral("3")}, accessibleEnvironment(), QStringLiteral(QB_GTK_TARGET));
    startOnTheRight(target);
    if (HasFatalFailure())
        return;
    const QRect device = reportedCaret(target);
    const QRectF logical(1280 + (device.x() - 1280) / 2.0, device.y() / 2.0, device.width() / 2.0,
                         device.height() / 2.0);
    expectPillBelow(logical);
}

// Without a caret (a terminal, an application that does not tell) the pill waits at the bottom of the monitor
// of the focused window.
TEST_F(TwoMonitors, WithoutACaretThePillWaitsOnTheFocusedWindowsMonitor)
{
    TargetProcess target({QStringLiteral("lineedit")}, accessibleEnvironment());
    startOnTheRight(target);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(injector.focusedScreenArea(), QRectF(right->availableGeometry()));
    AudioLevelBus levelBus;
    QObject appState;
    X11OverlayWindow window; // outlives the pill, which draws into it
    FloatingPillController pill(
        scheduler, [](QSizeF) { return std::optional<QPointF>(); }, levelBus, &window, {},
        injector.focusedScreenAreaProvider());
    pill.attach(&appState);
    pill.setPhase(PipelinePhase::listening({}, DictationMode::dictate), false);
    pill.setVisible(true);
    const QRectF area(right->availableGeometry());
    const QPointF expected(area.center().x() - kPill.width() / 2, area.bottom() - 22 - kPill.height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return pill.currentOrigin() == expected; }, kWaitMs))
        << "the pill waits at " << pill.currentOrigin().x() << "," << pill.currentOrigin().y();
    // The right monitor's pixels start where the left one's end, and its points count from there twice over.
    const QPoint corner = right->geometry().topLeft();
    const QPoint inPixels = corner + ((expected - QPointF(corner)) * right->devicePixelRatio()).toPoint();
    std::optional<QPoint> at;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (at = positionOf(window.windowId())) == inPixels; }, kWaitMs))
        << "the pill's window is at " << (at ? at->x() : -1) << "," << (at ? at->y() : -1) << ", not at "
        << inPixels.x() << "," << inPixels.y();
    pill.setVisible(false);
}
