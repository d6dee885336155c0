/*
 * Reads what a dictation targets (the frontmost application, its focused element, the selection
 * and the text before the caret) through Accessibility and Workspace, and decides where the pill
 * sits below the caret. Blocking reads run on the caller's thread, while the coroutines go through
 * onTypingQueue: their work runs on the serial pacer queue after every key queued before it, and
 * they resume on the scheduler's thread. Each KeyTarget is created at once but filled in by a
 * learn step queued on that same queue, so every batch queued later sees it filled. Targets are
 * held here only as weak pointers, and userPressedKey() stops every live one. Screen geometry
 * comes from a caller's provider, or else from ScreenCache, a copy kept current on the main thread
 * behind a mutex.
 */
#include "system/ContextInjector.h"

#include "system/PastePolicy.h"
#include "util/AppIdentity.h"
#include "util/Text.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <array>

namespace {

// Used both when no application is in front and when the one in front has an empty name.
const QString kUnknownAppName = QStringLiteral("Unknown");

// File managers: their file lists are not text inputs, so an unreadable focus there counts as none. The
// macOS name first, then the desktop-file ids and window classes of the Linux ones (lower case).
constexpr std::array<QStringView, 12> kFileManagerIds = {u"com.apple.finder",
                                                         u"org.gnome.nautilus",
                                                         u"nautilus",
                                                         u"org.kde.dolphin",
                                                         u"dolphin",
                                                         u"thunar",
                                                         u"org.xfce.thunar",
                                                         u"nemo",
                                                         u"caja",
                                                         u"pcmanfm",
                                                         u"pcmanfm-qt",
                                                         u"org.gnome.files"};

// Compares case-insensitively and whole: "Org.KDE.Dolphin" matches "org.kde.dolphin", but
// "dolphin-beta" matches nothing.
bool isFileManager(const QString& bundleID)
{
    const QString id = bundleID.toLower();
    for (QStringView candidate : kFileManagerIds) {
        if (id == candidate)
            return true;
    }
    return false;
}

// Whether the element's role rules out a text input; nullopt when its role is unknown.
std::optional<bool> rolePreventsTextInput(std::optional<ElementRole> role)
{
    // An unknown role gives nullopt, so each caller keeps the answer it already had instead of
    // guessing one from the role.
    if (!role)
        return std::nullopt;
    switch (*role) {
    case ElementRole::Desktop:
    case ElementRole::Button:
    case ElementRole::Image:
    case ElementRole::Toolbar:
        return true;
    // Other falls out of the switch and gives false: such an element may be a text input.
    case ElementRole::Other:
        break;
    }
    return false;
}

// Caret rectangles outside this height range come from elements that report the whole field or nothing.
constexpr int kMinCaretHeight = 4;
// A caret at the limits, 4 or 140, is still accepted, because pillOriginBelowCaret rejects only
// heights below 4 or above 140.
constexpr int kMaxCaretHeight = 140;
// The pill is kept this far inside the edges of the screen's available area after clamping.
constexpr qreal kScreenMarginX = 8;
constexpr qreal kScreenMarginY = 12;

} // namespace

// The screens as the main thread last saw them. QScreen objects belong to the main thread and may be
// deleted there at any time, so the caret lookup on the pill's poll queue reads this copy instead.
class ContextInjector::ScreenCache {
public:
    // Without a QGuiApplication nothing is connected and the list stays empty, so the caret lookup
    // finds no screens and returns nullopt.
    ScreenCache()
    {
        if (!qGuiApp)
            return;
        // m_context is the context object, so these connections end when the cache is destroyed
        // and no lambda runs with a dangling this.
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &m_context, [this] { refresh(); });
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &m_context, [this] { refresh(); });
        QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, &m_context, [this] { refresh(); });
        refresh();
    }

    // Returns a copy taken under the lock, so a reader on the poll queue never sees the list while
    // refresh() replaces it.
    QList<ScreenArea> screens() const
    {
        std::lock_guard lock(m_mutex);
        return m_screens;
    }

private:
    // Drops the per-screen connections before making new ones; otherwise each refresh would add
    // another pair to every screen, and a removed screen would stay connected.
    void refresh()
    {
        for (const QMetaObject::Connection& connection : std::as_const(m_screenConnections))
            QObject::disconnect(connection);
        m_screenConnections.clear();
        QList<ScreenArea> areas;
        QList<QScreen*> all = QGuiApplication::screens();
        // removeOne fails when the primary screen is not listed, and then it is not prepended, so
        // no screen is ever listed twice; moving it to the front keeps the "primary first" order
        // that the fallbacks rely on.
        if (QScreen* primary = QGuiApplication::primaryScreen(); primary && all.removeOne(primary))
            all.prepend(primary);
        for (QScreen* screen : all) {
            areas.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry()),
                          screen->devicePixelRatio()});
            m_screenConnections.append(
                QObject::connect(screen, &QScreen::geometryChanged, &m_context, [this] { refresh(); }));
            m_screenConnections.append(QObject::connect(screen, &QScreen::availableGeometryChanged,
                                                        &m_context, [this] { refresh(); }));
        }
        // The list is built outside the lock; the lock covers only the swap.
        std::lock_guard lock(m_mutex);
        m_screens = std::move(areas);
    }

    // Declared first, so it is destroyed last among the members.
    QObject m_context; // receives the signals; its end disconnects them
    QList<QMetaObject::Connection> m_screenConnections;
    mutable std::mutex m_mutex;
    QList<ScreenArea> m_screens;
};

// The pacer queue is created here and shared, so sessions can keep it alive. A ScreenCache is made
// only when no screen provider is given.
ContextInjector::ContextInjector(Accessibility& accessibility, InputSynth& inputSynth, Clipboard& clipboard,
                                 Workspace& workspace, Scheduler& scheduler, SyntheticKeyLedger& ledger,
                                 ScreenLayoutProvider screens)
    : m_accessibility(accessibility), m_inputSynth(inputSynth), m_clipboard(clipboard),
      m_workspace(workspace), m_scheduler(scheduler), m_screens(std::move(screens)),
      m_pacerQueue(std::make_shared<SerialQueue>(AppIdentity::queueLabel(QStringLiteral("typewriter.pacer"))))
{
    m_inputSynth.setPostedKeyObserver(ledger.observer());
    if (!m_screens)
        m_screenCache = std::make_unique<ScreenCache>();
}

// The queue is stopped first, while the injector's members are still intact, because a pacer tick
// types through this injector; only then is the key observer removed.
ContextInjector::~ContextInjector()
{
    stopLiveTyping(); // a tick types through this injector
    m_inputSynth.setPostedKeyObserver({});
}

// Fills as much as the situation allows: with no application in front, only the name "Unknown";
// without trust, the name and bundle id; without a readable focused element, the window title and
// a guess about the text input. A password element still has its role checked, but its selection
// and value are never read.
ActiveScreenContext ContextInjector::captureCurrentContext()
{
    ActiveScreenContext context;
    const std::optional<FrontmostApplication> app = m_workspace.frontmostApplication();
    if (!app) {
        context.appName = kUnknownAppName;
        return context;
    }
    context.appName = app->name.isEmpty() ? kUnknownAppName : app->name;
    context.bundleID = app->bundleIdentifier;
    if (!isTrusted())
        return context;

    context.windowTitle = Text::graphemePrefix(app->windowTitle, kMaxWindowTitleLength);
    // A starting guess: any focus counts as a text input except in a file manager, and a known
    // role overrides it below.
    context.hasFocusedTextInput = !isFileManager(context.bundleID);

    const std::optional<FocusedElement> element = m_accessibility.focusedElement(app->processId);
    if (!element)
        return context;

    if (!element->isPassword) {
        if (const std::optional<QString> selected = m_accessibility.selectedText(app->processId))
            context.selectedText = Text::graphemePrefix(Text::trimmed(*selected), kMaxSelectedTextLength);
        // The text before the caret is read only when there is no selection; a selection of white
        // space alone counts as none once trimmed.
        if (context.selectedText.isEmpty()) {
            const std::optional<QString> value = m_accessibility.focusedValue(app->processId);
            if (value && !value->isEmpty())
                context.precedingText = Text::graphemeSuffix(*value, kPrecedingTextLength);
        }
    }
    // An unreadable role leaves the starting value.
    if (const std::optional<bool> prevents = rolePreventsTextInput(element->role))
        context.hasFocusedTextInput = !*prevents;
    return context;
}

bool ContextInjector::isAccessibilityTrusted(bool promptIfNeeded)
{
    // With promptIfNeeded, requestTrust() is asked instead of merely reading the current trust.
    return promptIfNeeded ? m_accessibility.requestTrust() : m_accessibility.isTrusted();
}

bool ContextInjector::isLikelyEditableFocusNow()
{
    // The rule of captureCurrentContext(), without reading the selection and the value it does not need.
    const std::optional<FrontmostApplication> app = m_workspace.frontmostApplication();
    // Without an application or without trust the answer is false, whereas captureCurrentContext
    // would still report its default there.
    if (!app || !isTrusted())
        return false;
    const std::optional<FocusedElement> element = m_accessibility.focusedElement(app->processId);
    const std::optional<bool> prevents = element ? rolePreventsTextInput(element->role) : std::nullopt;
    // A known role decides; otherwise the file-manager rule does. For example, with no readable
    // element, Nautilus gives false and any other application gives true.
    return prevents ? !*prevents : !isFileManager(app->bundleIdentifier);
}

QCoro::Task<bool> ContextInjector::isLikelyEditableFocusAsync()
{
    // Queued after any keys already on the typing queue, so the answer reflects the field after
    // they went out.
    auto call = onTypingQueue([this] { return isLikelyEditableFocusNow(); });
    co_return co_await call;
}

QCoro::Task<std::optional<FrontmostApplication>> ContextInjector::frontmostApplicationAsync()
{
    auto call = onTypingQueue([this] { return frontmostApplication(); });
    co_return co_await call;
}

bool ContextInjector::isAllowedTarget(const QString& bundleID, const QString& appName)
{
    Q_UNUSED(bundleID);
    Q_UNUSED(appName);
    return true;
}

std::optional<FrontmostApplication> ContextInjector::frontmostApplication()
{
    return m_workspace.frontmostApplication();
}

bool ContextInjector::isTerminalFrontmost()
{
    const std::optional<FrontmostApplication> app = m_workspace.frontmostApplication();
    return app && PastePolicy::isTerminal(*app);
}

std::shared_ptr<KeyTarget> ContextInjector::targetFocusedWindow()
{
    // The target is returned before these fields are set. The lambda runs on the serial queue, so
    // every batch queued after this call finds them filled. The input method is written under its
    // mutex because inputMethod() may be read from any thread.
    return registerTarget([this](KeyTarget& target) {
        target.m_window = m_workspace.keyboardFocusWindow();
        target.m_application = m_workspace.frontmostApplication();
        target.m_terminal = target.m_application && PastePolicy::isTerminal(*target.m_application);
        if (m_inputMethods && target.m_application) {
            const InputMethodStatus inputMethod =
                m_inputMethods->focusedWindow(target.m_application->processId);
            std::lock_guard lock(target.m_inputMethodMutex);
            target.m_inputMethod = inputMethod;
        }
    });
}

std::shared_ptr<KeyTarget> ContextInjector::targetLike(std::shared_ptr<KeyTarget> other)
{
    // Learnt after `other` on the same queue: a copy of what it learnt.
    return registerTarget([other = std::move(other)](KeyTarget& target) {
        target.m_window = other->m_window;
        target.m_application = other->m_application;
        target.m_terminal = other->m_terminal.load();
        const InputMethodStatus inputMethod = other->inputMethod();
        std::lock_guard lock(target.m_inputMethodMutex);
        target.m_inputMethod = inputMethod;
    });
}

QCoro::Task<std::optional<FrontmostApplication>>
ContextInjector::applicationOf(std::shared_ptr<KeyTarget> target)
{
    // m_application is written and read on the typing queue only, so it is read from there.
    auto call = onTypingQueue([target] { return target->m_application; });
    co_return co_await call;
}

std::shared_ptr<KeyTarget> ContextInjector::registerTarget(std::function<void(KeyTarget&)> learn)
{
    auto target = std::make_shared<KeyTarget>();
    // The learn step is queued before the target is listed, so the caller cannot queue a batch
    // ahead of it.
    m_pacerQueue->async([target, learn = std::move(learn)] { learn(*target); });
    std::lock_guard lock(m_targetsMutex);
    // Expired entries are pruned on each registration, so the list does not keep growing with
    // finished dictations.
    std::erase_if(m_targets, [](const std::weak_ptr<KeyTarget>& held) { return held.expired(); });
    m_targets.push_back(target);
    return target;
}

// Strong references are collected under the lock and the flags are set outside it. exchange makes
// the log appear once per target: three presses during one dictation log once, until checkDraft
// clears the flag.
void ContextInjector::userPressedKey()
{
    std::vector<std::shared_ptr<KeyTarget>> targets;
    {
        std::lock_guard lock(m_targetsMutex);
        for (const std::weak_ptr<KeyTarget>& held : m_targets) {
            if (std::shared_ptr<KeyTarget> target = held.lock())
                targets.push_back(std::move(target));
        }
    }
    for (const std::shared_ptr<KeyTarget>& target : targets) {
        target->m_userEverPressedKey = true;
        if (!target->m_interrupted.exchange(true))
            qInfo("The user pressed a key: no more keys are typed for the dictation");
    }
}

// Compares window ids when the target recorded one. Otherwise the same process id, bundle id and
// name must all still be in front, and a target that recorded no application never counts as
// focused.
bool ContextInjector::focusIsOn(const KeyTarget& target)
{
    if (target.m_window != 0)
        return m_workspace.keyboardFocusWindow() == target.m_window;
    const std::optional<FrontmostApplication>& was = target.m_application;
    if (!was)
        return false;
    const std::optional<FrontmostApplication> now = m_workspace.frontmostApplication();
    return now && now->processId == was->processId && now->bundleIdentifier == was->bundleIdentifier &&
           now->name == was->name;
}

// A null target lets every batch through. A stopped target refuses without looking at the focus
// again, so a refusal stays latched until checkDraft clears it.
bool ContextInjector::keysReachTarget(KeyTarget* target)
{
    if (!target)
        return true;
    if (target->isStopped())
        return false;
    const bool inTarget = focusIsOn(*target);
    if (!inTarget) {
        // Both flags are set: m_lost can be cleared by checkDraft, while m_focusEverLeft stays
        // set.
        target->m_lost = true;
        target->m_focusEverLeft = true;
        qInfo("The keyboard focus left the window being typed into: no more keys go to it");
        return false;
    }
    // Counted only for batches let through, so a caller can tell from batchesLetThrough() whether
    // any of its keys went out.
    ++target->m_batches;
    return true;
}

QCoro::Task<ContextInjector::DraftState> ContextInjector::checkDraft(std::shared_ptr<KeyTarget> target,
                                                                     QString draft, bool markersMayBeDoubled)
{
    auto call = onTypingQueue([this, target, draft, markersMayBeDoubled] {
        // The focus is checked first. Elsewhere latches the target as lost, even for an empty
        // draft.
        if (!focusIsOn(*target)) {
            target->m_lost = true;
            target->m_focusEverLeft = true;
            return DraftState::elsewhere;
        }
        DraftState state = DraftState::own;
        if (!draft.isEmpty()) {
            // A doubled marker is at most a number, a full stop and a space per line.
            constexpr int kDoubledMarkerSlack = 8;
            // The length is counted in code points, plus slack when markers may be doubled:
            // "a\nb\nc" is 5 code points with 2 line breaks, so 5 + 2 × 8 = 21 are asked for.
            const int length = static_cast<int>(draft.toUcs4().size()) +
                               (markersMayBeDoubled ? kDoubledMarkerSlack * int(draft.count(u'\n')) : 0);
            std::optional<QString> before;
            if (isTrusted()) {
                if (const std::optional<FrontmostApplication> app = m_workspace.frontmostApplication())
                    before = m_accessibility.textBeforeCaret(app->processId, length);
            }
            // Unknown covers missing trust, no application in front, and a field whose text cannot
            // be read.
            if (!before)
                state = DraftState::unknown;
            else if (before->endsWith(draft) ||
                     (markersMayBeDoubled && collapseDuplicatedListMarkers(*before).endsWith(draft)))
                state = DraftState::own;
            else
                state = DraftState::changed;
        }
        // Only own takes the target back, by clearing the lost and interrupted flags;
        // focusEverLeft and userEverPressedKey keep their values. An empty draft stays own once
        // the focus matches.
        if (state == DraftState::own) {
            target->m_lost = false;
            target->m_interrupted = false;
        }
        return state;
    });
    co_return co_await call;
}

// The window's geometry is looked up only when the application names a window; it lets
// caretToLogical tell the caret's units. The logical caret is rounded to a QRect before the
// placement rule.
std::optional<QPointF> ContextInjector::focusedCaretOrigin(QSizeF pillSize)
{
    if (!isTrusted())
        return std::nullopt;
    const std::optional<FrontmostApplication> app = m_workspace.frontmostApplication();
    if (!app)
        return std::nullopt;
    const std::optional<QRect> caret = m_accessibility.caretRect(app->processId);
    if (!caret)
        return std::nullopt;
    const QList<ScreenArea> areas = screens();
    const std::optional<QRect> window =
        app->windowId != 0 ? m_workspace.windowGeometry(app->windowId) : std::nullopt;
    return pillOriginBelowCaret(caretToLogical(*caret, window, areas).toRect(), pillSize, areas);
}

ContextInjector::CaretOriginProvider ContextInjector::caretOriginProvider()
{
    return [this](QSizeF pillSize) { return focusedCaretOrigin(pillSize); };
}

// Uses the first screen whose logical frame holds the middle of the window converted to logical
// pixels, and the primary screen when none does.
std::optional<QRectF> ContextInjector::focusedScreenArea()
{
    const std::optional<FrontmostApplication> app = m_workspace.frontmostApplication();
    if (!app || app->windowId == 0)
        return std::nullopt;
    const std::optional<QRect> window = m_workspace.windowGeometry(app->windowId);
    const QList<ScreenArea> areas = screens();
    if (!window || areas.isEmpty())
        return std::nullopt;
    const QPointF middle = toLogical(*window, areas).center();
    for (const ScreenArea& area : areas) {
        if (area.geometry.contains(middle))
            return area.availableGeometry;
    }
    return areas.first().availableGeometry;
}

ContextInjector::ScreenAreaProvider ContextInjector::focusedScreenAreaProvider()
{
    return [this] { return focusedScreenArea(); };
}

// The caret is taken as already logical when its middle lies outside the window in device pixels
// but scaling it by its screen's ratio lands inside. For example, on a screen at (0,0) with ratio
// 2 and a window at device (1000,600) of size 800×400, a middle at (601,410) lies outside, but
// (1202,820) lies inside, so the caret is returned unchanged. A middle on no screen leaves
// asDevice equal to the middle, and the caret is then treated as device pixels.
QRectF ContextInjector::caretToLogical(const QRect& caret, const std::optional<QRect>& windowDevicePixels,
                                       const QList<ScreenArea>& screens)
{
    const QRectF fromDevice = toLogical(caret, screens);
    if (!windowDevicePixels)
        return fromDevice;
    const QPointF middle = QRectF(caret).center();
    // Where the middle would be in device pixels were the caret in our logical pixels.
    QPointF asDevice = middle;
    for (const ScreenArea& screen : screens) {
        if (screen.geometry.contains(middle)) {
            const QPointF corner = screen.geometry.topLeft();
            asDevice = corner + (middle - corner) * screen.devicePixelRatio;
            break;
        }
    }
    const QRectF window(*windowDevicePixels);
    return !window.contains(middle) && window.contains(asDevice) ? QRectF(caret) : fromDevice;
}

// For example, a screen at (1920,0) with ratio 2 and a device rect (2120,200) of size 40×20:
// (200,200) / 2 from the corner gives (2020,100), with size 20×10. A ratio of zero or less is
// treated as 1.
QRectF ContextInjector::toLogical(const QRect& devicePixels, const QList<ScreenArea>& screens)
{
    if (screens.isEmpty())
        return QRectF(devicePixels);
    const QPointF middle = QRectF(devicePixels).center();
    const ScreenArea* screen = &screens.first();
    for (const ScreenArea& candidate : screens) {
        const QRectF device(candidate.geometry.topLeft(),
                            candidate.geometry.size() * candidate.devicePixelRatio);
        if (device.contains(middle)) {
            screen = &candidate;
            break;
        }
    }
    const QPointF corner = screen->geometry.topLeft();
    const qreal ratio = screen->devicePixelRatio > 0 ? screen->devicePixelRatio : 1;
    return {corner + (QPointF(devicePixels.topLeft()) - corner) / ratio, QSizeF(devicePixels.size()) / ratio};
}

std::optional<QPointF> ContextInjector::pillOriginBelowCaret(const QRect& caret, QSizeF pillSize,
                                                             const QList<ScreenArea>& screens)
{
    // A rect at (0,0) is rejected as well, whatever its height.
    if (caret.height() < kMinCaretHeight || caret.height() > kMaxCaretHeight ||
        caret.topLeft() == QPoint(0, 0))
        return std::nullopt;
    if (screens.isEmpty())
        return std::nullopt;
    const QRectF caretF(caret);
    const qreal w = pillSize.width();
    const qreal h = pillSize.height();
    // For example, a caret at (500,300) of size 2×20 and a 200×40 pill: the centre x is 501, so x
    // = 401, and the bottom is 320, so y = 330. On an available area of (0,0) to 1920×1050, x is
    // kept between 8 and 1712, and y between 12 and 998, so the origin stays (401,330). When the
    // area is narrower than the pill plus both margins, the left margin wins.
    qreal x = caretF.center().x() - w * 0.5;
    qreal y = caretF.bottom() + kPillCaretGap;

    // The screen holding the panel's bottom-left corner (its origin in the bottom-up coordinates the
    // placement rule was made for), else the primary one, which is listed first.
    const QPointF origin(x, y + h);
    const ScreenArea* screen = &screens.first();
    for (const ScreenArea& candidate : screens) {
        if (candidate.geometry.contains(origin)) {
            screen = &candidate;
            break;
        }
    }
    const QRectF& area = screen->availableGeometry;
    x = std::max(area.left() + kScreenMarginX, std::min(x, area.right() - w - kScreenMarginX));
    y = std::max(area.top() + kScreenMarginY, std::min(y, area.bottom() - h - kScreenMarginY));
    return QPointF(x, y);
}

std::optional<QString> ContextInjector::readCurrentFocusedValue()
{
    if (!isTrusted())
        return std::nullopt;
    const std::optional<FrontmostApplication> app = m_workspace.frontmostApplication();
    if (!app)
        return std::nullopt;
    const std::optional<FocusedElement> element = m_accessibility.focusedElement(app->processId);
    // A missing element gives nullopt just as a password field does, before the value is asked
    // for.
    if (!element || element->isPassword)
        return std::nullopt;
    return m_accessibility.focusedValue(app->processId);
}

QCoro::Task<std::optional<QString>> ContextInjector::readCurrentFocusedValueAsync()
{
    auto call = onTypingQueue([this] { return readCurrentFocusedValue(); });
    co_return co_await call;
}

QList<ContextInjector::ScreenArea> ContextInjector::screens() const
{
    // A provider given at construction takes precedence over the main-thread cache.
    if (m_screens)
        return m_screens();
    return m_screenCache ? m_screenCache->screens() : QList<ScreenArea>{};
}
