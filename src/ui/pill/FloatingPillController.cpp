#include "ui/pill/FloatingPillController.h"

#include "core/AppState.h"
#include "platform/CompositorWatch.h"
#include "platform/OverlayWindow.h"
#include "ui/pill/FloatingPillView.h"
#include "util/AppIdentity.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr Duration kCaretPollInterval = std::chrono::milliseconds(140);
constexpr Duration kGlideInterval = std::chrono::milliseconds(16);
constexpr Duration kFadeInDuration = std::chrono::milliseconds(100);
// The fade's frames divide its duration evenly, so the last one lands on full opacity.
constexpr Duration kFadeStep = std::chrono::milliseconds(20);

constexpr qreal kGlideFraction = 0.2; // of the remaining way, per glide step
constexpr qreal kJumpDistance = 260;  // farther than this (another window, another screen) it jumps
constexpr qreal kSettledDistance = 0.5;
constexpr qreal kBottomMargin = 22; // above the dock or panel

QPoint toScreenPixels(QPointF point, qreal scale)
{
    return {int(std::lround(point.x() * scale)), int(std::lround(point.y() * scale))};
}

QRegion toScreenPixels(const QRegion& region, qreal scale)
{
    if (scale == 1.0)
        return region;
    QRegion scaled;
    for (const QRect& rect : region) {
        const QPoint topLeft = toScreenPixels(QPointF(rect.topLeft()), scale);
        const QPoint bottomRight =
            toScreenPixels(QPointF(rect.topLeft() + QPoint(rect.width(), rect.height())), scale);
        scaled += QRect(topLeft, bottomRight - QPoint(1, 1));
    }
    return scaled;
}

// The screen the pill at `origin` shows on: the one under its centre, else the main one.
const QScreen* screenUnder(QPointF origin)
{
    const QSizeF size(FloatingPillController::kPillSize);
    const QPointF centre = origin + QPointF(size.width() / 2.0, size.height() / 2.0);
    if (const QScreen* screen = QGuiApplication::screenAt(centre.toPoint()))
        return screen;
    return QGuiApplication::primaryScreen();
}

// A point on the desktop in the screen's own pixels. A scaled screen keeps its top-left corner where its
// pixels start and scales from there, so each screen maps from a corner of its own.
QPoint toDevicePixels(QPointF point, const QScreen* screen)
{
    if (!screen)
        return toScreenPixels(point, 1.0);
    const QPointF corner = screen->geometry().topLeft();
    return toScreenPixels(corner, 1.0) + toScreenPixels(point - corner, screen->devicePixelRatio());
}

std::optional<QRectF> mainScreenArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.isEmpty())
            return std::nullopt;
        screen = screens.first();
    }
    return QRectF(screen->availableGeometry());
}

} // namespace

// Written by the poll queue, read by the main thread; the lock is held only to copy the point.
struct FloatingPillController::CaretCache {
    std::mutex lock;
    std::optional<QPointF> cachedTargetOrigin;
    // The focused window's screen as the last poll found it; kept from one appearance to the next.
    std::optional<QRectF> focusedScreenArea;
    // Bumped at every show and hide: a poll answers only the appearance that sent it.
    quint64 generation = 0;
    // One poll at a time: a caret that answers slowly never piles polls up on the queue.
    bool pollInFlight = false;
};

FloatingPillController::FloatingPillController(Scheduler& scheduler, CaretOriginProvider caretOrigin,
                                               AudioLevelBus& levelBus, OverlayWindow* overlay,
                                               ScreenAreaProvider screenArea,
                                               FocusedScreenAreaProvider focusedScreen)
    : m_scheduler(scheduler), m_caretOrigin(std::move(caretOrigin)), m_levelBus(levelBus),
      m_screenArea(std::move(screenArea)), m_focusedScreen(std::move(focusedScreen)), m_overlay(overlay),
      m_cache(std::make_unique<CaretCache>()),
      m_axPollQueue(AppIdentity::queueLabel(QStringLiteral("pill.axcaret")))
{
}

FloatingPillController::~FloatingPillController()
{
    // No news of the compositor after this.
    if (m_compositorWatch)
        m_compositorWatch->stop();
    stopDualLayerCaretTracking();
    m_fadeTimer.cancel();
    waitForCaretPolls();
}

void FloatingPillController::attach(QObject* appState)
{
    m_boundAppState = appState;
    if (!m_panel)
        buildPanel();
}

void FloatingPillController::follow(AppState& appState)
{
    attach(&appState);
    AppState* state = &appState;
    QObject::connect(state, &AppState::phaseChanged, &m_stateLink, [this, state](const PipelinePhase& phase) {
        setPhase(phase, state->llmConfig().enableLiveInlineTyping);
        setVisible(!phase.is<PipelinePhase::Idle>());
    });
    // The listening layout depends on the setting too, and the user may switch it while a phase is shown.
    QObject::connect(state, &AppState::changed, &m_stateLink, [this, state] {
        if (state->llmConfig().enableLiveInlineTyping != m_enableLiveInlineTyping)
            setPhase(m_phase, state->llmConfig().enableLiveInlineTyping);
    });
    setPhase(state->phase(), state->llmConfig().enableLiveInlineTyping);
}

void FloatingPillController::buildPanel()
{
    if (m_panel || !m_boundAppState)
        return;
    // The views' widget is never a window on the screen: it lives in a scene, which draws it into pictures
    // for the overlay window. Its proxy stays shown from here on, since the toolkit shows the widget itself
    // (a backing store, waits on the display server) each time the proxy shows it; the pill view inside is
    // shown and hidden instead, so the views still see their shows and hides and animate only while shown.
    auto* panel = new QWidget;
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setFixedSize(kPillSize);
    m_view = new FloatingPillView(m_scheduler, m_levelBus, panel);
    m_view->setGeometry(QRect(QPoint(0, 0), kPillSize));
    m_view->hide(); // laid out, its fonts loaded, when first shown
    m_scene = std::make_unique<QGraphicsScene>();
    m_scene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(kPillSize)));
    m_proxy = m_scene->addWidget(panel);
    m_proxy->setPos(0, 0);
    m_panel = panel;
    // The scene tells of changes once per turn of the event loop, however many views asked to be redrawn.
    QObject::connect(m_scene.get(), &QGraphicsScene::changed, &m_stateLink, [this] { presentPicture(); });
    QObject::connect(m_view, &FloatingPillView::shapeChanged, &m_stateLink, [this] { applyShape(); });
    m_view->setContent(m_phase, m_enableLiveInlineTyping);
    applyShape();
}

QImage FloatingPillController::picture(qreal scale) const
{
    QImage picture(
        QSize(int(std::ceil(kPillSize.width() * scale)), int(std::ceil(kPillSize.height() * scale))),
        QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    if (m_scene) {
        QPainter painter(&picture);
        const QRectF area(QPointF(0, 0), QSizeF(kPillSize));
        m_scene->render(&painter, area, area);
    }
    return picture;
}

void FloatingPillController::presentPicture()
{
    if (m_shown && m_overlay) {
        m_presentedScale = screenScale();
        m_overlay->setPicture(picture(m_presentedScale));
    }
}

qreal FloatingPillController::screenScale() const
{
    const QScreen* screen = screenUnder(m_currentOrigin);
    return screen ? screen->devicePixelRatio() : 1.0;
}

void FloatingPillController::moveOverlay()
{
    if (!m_overlay)
        return;
    m_overlay->moveTo(toDevicePixels(m_currentOrigin, screenUnder(m_currentOrigin)));
    // On a screen of another scale the pill is drawn again in its pixels.
    if (screenScale() != m_presentedScale) {
        applyShape();
        presentPicture();
    }
}

void FloatingPillController::followCompositor(CompositorWatch& watch)
{
    m_compositorWatch = &watch;
    const Status started = watch.start([this](bool composited) {
        QMetaObject::invokeMethod(&m_stateLink, [this, composited] { setComposited(composited); });
    });
    if (!started)
        qWarning("Whether the desktop composites windows is not known (%s): the pill is cut to its shape",
                 qPrintable(started.error));
}

void FloatingPillController::setComposited(bool composited)
{
    m_composited = composited;
    applyShape();
}

void FloatingPillController::applyShape()
{
    if (!m_panel)
        return;
    // Without a compositor the window's transparent pixels would show black around the pill.
    m_view->setOpaqueBacking(!m_composited);
    if (!m_overlay)
        return;
    if (m_composited) {
        m_overlay->setShape(QRegion());
        return;
    }
    // Nothing shown (idle, the panel about to hide): an empty shape would uncover the whole window, so the
    // last shape stays until the next one.
    const QRegion shape = m_view->shapeRegion();
    if (!shape.isEmpty())
        m_overlay->setShape(toScreenPixels(shape, screenScale()));
}

void FloatingPillController::setPhase(const PipelinePhase& phase, bool enableLiveInlineTyping)
{
    m_phase = phase;
    m_enableLiveInlineTyping = enableLiveInlineTyping;
    if (m_view)
        m_view->setContent(m_phase, m_enableLiveInlineTyping);
}

void FloatingPillController::setVisible(bool visible)
{
    if (!visible) {
        stopDualLayerCaretTracking();
        m_fadeTimer.cancel();
        m_levelBus.reset(); // the next listening phase starts with a calm wave and an empty stream
        {
            std::lock_guard lock(m_cache->lock);
            m_cache->cachedTargetOrigin.reset();
            ++m_cache->generation;
        }
        if (m_view)
            m_view->hide();
        if (m_shown && m_overlay)
            m_overlay->setVisible(false);
        m_shown = false;
        return;
    }

    if (!m_panel)
        buildPanel();
    if (!m_panel || m_shown)
        return;

    // The manager may have stopped drawing since it last spoke (suspended, or stepped aside for a full-screen
    // window) without a word: asked again, its answer re-cuts the window at once.
    if (m_compositorWatch)
        m_compositorWatch->recheck();
    const QPointF fallback = defaultBottomOrigin();
    QPointF origin;
    {
        std::lock_guard lock(m_cache->lock);
        ++m_cache->generation;
        origin = m_cache->cachedTargetOrigin.value_or(fallback);
    }
    m_currentOrigin = origin;
    m_shown = true;
    m_view->show();
    if (m_overlay) {
        m_overlay->setOpacity(0.0);
        m_overlay->moveTo(toDevicePixels(origin, screenUnder(origin)));
        applyShape();
        presentPicture();
        m_overlay->setVisible(true);
    }

    m_fadeStart = m_scheduler.now();
    m_fadeTimer =
        ScheduledWork(&m_scheduler, m_scheduler.scheduleRepeating(kFadeStep, [this] { stepFadeIn(); }));
    startDualLayerCaretTracking();
}

QPointF FloatingPillController::defaultBottomOrigin() const
{
    std::optional<QRectF> area;
    {
        std::lock_guard lock(m_cache->lock);
        area = m_cache->focusedScreenArea;
    }
    if (!area)
        area = m_screenArea ? m_screenArea() : mainScreenArea();
    if (!area)
        return {0, 0};
    // Window coordinates grow downward: the pill's top edge sits its height plus the margin above the bottom.
    return {area->center().x() - kPillSize.width() / 2.0,
            area->bottom() - kBottomMargin - kPillSize.height()};
}

void FloatingPillController::waitForCaretPolls()
{
    m_axPollQueue.sync([] {});
}

void FloatingPillController::startDualLayerCaretTracking()
{
    stopDualLayerCaretTracking();
    pollCaret(); // the first poll goes out at once
    m_axPollTimer = ScheduledWork(&m_scheduler,
                                  m_scheduler.scheduleRepeating(kCaretPollInterval, [this] { pollCaret(); }));
    m_lerpTimer = ScheduledWork(&m_scheduler, m_scheduler.scheduleRepeating(kGlideInterval, [this] {
        Q_ASSERT(QThread::currentThread() == m_stateLink.thread());
        stepPureMemoryLerp();
    }));
}

void FloatingPillController::stopDualLayerCaretTracking()
{
    m_axPollTimer.cancel();
    m_lerpTimer.cancel();
}

void FloatingPillController::pollCaret()
{
    quint64 generation = 0;
    {
        std::lock_guard lock(m_cache->lock);
        if (m_cache->pollInFlight)
            return;
        m_cache->pollInFlight = true;
        generation = m_cache->generation;
    }
    // The queue is joined before the controller goes, so `this` outlives the work.
    m_axPollQueue.async([this, generation] {
        const std::optional<QPointF> origin = m_caretOrigin ? m_caretOrigin(QSizeF(kPillSize)) : std::nullopt;
        const std::optional<QRectF> focusedScreen = m_focusedScreen ? m_focusedScreen() : std::nullopt;
        std::lock_guard lock(m_cache->lock);
        m_cache->pollInFlight = false;
        if (focusedScreen)
            m_cache->focusedScreenArea = focusedScreen;
        // A poll of an older appearance never moves a newer pill; a caret that was not found keeps the last.
        if (origin && m_cache->generation == generation)
            m_cache->cachedTargetOrigin = origin;
    });
}

void FloatingPillController::stepPureMemoryLerp()
{
    if (!m_shown)
        return;
    std::optional<QPointF> cached;
    {
        std::lock_guard lock(m_cache->lock);
        cached = m_cache->cachedTargetOrigin;
    }
    const QPointF target = cached ? *cached : defaultBottomOrigin();
    const QPointF delta = target - m_currentOrigin;
    const qreal distance = std::hypot(delta.x(), delta.y());
    if (distance <= kSettledDistance)
        return;
    m_currentOrigin = distance > kJumpDistance ? target : m_currentOrigin + delta * kGlideFraction;
    moveOverlay();
}

void FloatingPillController::stepFadeIn()
{
    const double progress = std::chrono::duration<double>(m_scheduler.now() - m_fadeStart) /
                            std::chrono::duration<double>(kFadeInDuration);
    const double opacity = std::clamp(progress, 0.0, 1.0);
    if (m_overlay)
        m_overlay->setOpacity(opacity);
    if (opacity >= 1.0)
        m_fadeTimer.cancel();
}
