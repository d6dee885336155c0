#include "ui/widgets/QBCard.h"

#include "ui/theme/QBTheme.h"
#include "ui/widgets/QBPaint.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>

QBCard::Shadow QBCard::defaultShadow()
{
    return {QColor::fromRgbF(0, 0, 0, 0.022f), 8, 3};
}

QBCard::QBCard(qreal cornerRadius, qreal padding, QWidget* parent)
    : QWidget(parent), m_radius(cornerRadius), m_fill(QBTheme::cardBg()), m_border(QBTheme::hairline()),
      m_shadow(defaultShadow()), m_layout(new QVBoxLayout(this))
{
    const int p = int(std::lround(padding));
    m_layout->setContentsMargins(p, p, p, p);
    m_layout->setSpacing(0);
    watchParent();
}

QBCard::~QBCard()
{
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
}

void QBCard::setShadow(std::optional<Shadow> shadow)
{
    m_shadow = shadow;
    m_shadowImage = {};
    repaintShadowArea();
}

void QBCard::setColors(const QColor& fill, const QColor& border, qreal borderWidth)
{
    if (fill == m_fill && border == m_border && borderWidth == m_borderWidth)
        return;
    m_fill = fill;
    m_border = border;
    m_borderWidth = borderWidth;
    update();
}

void QBCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QBPaint::roundedRect(painter, QRectF(rect()), m_radius, m_fill, m_border, m_borderWidth);
}

QRect QBCard::shadowArea() const
{
    if (!m_shadow)
        return {};
    const int spread = int(std::ceil(m_shadow->blur)) + 1;
    return geometry()
        .adjusted(-spread, -spread, spread, spread)
        .translated(0, int(std::ceil(m_shadow->offsetY)));
}

void QBCard::repaintShadowArea()
{
    if (m_watchedParent && m_shadow)
        m_watchedParent->update(shadowArea());
}

void QBCard::watchParent()
{
    QWidget* parent = parentWidget();
    if (parent == m_watchedParent)
        return;
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    m_watchedParent = parent;
    if (m_watchedParent)
        m_watchedParent->installEventFilter(this);
}

bool QBCard::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        watchParent();
        break;
    case QEvent::Resize:
        repaintShadowArea();
        break;
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        repaintShadowArea();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool QBCard::eventFilter(QObject* watched, QEvent* event)
{
    // The parent is being painted: lay the shadow down first, the card then paints over it.
    if (watched == m_watchedParent && event->type() == QEvent::Paint && m_shadow && isVisible()) {
        const auto* paint = static_cast<QPaintEvent*>(event);
        if (paint->rect().intersects(shadowArea())) {
            const qreal dpr = m_watchedParent->devicePixelRatioF();
            // Along a straight edge the shadow is the same everywhere: it is blurred for a card at most
            // `2 * ends + 1` wide and tall and its middle row and column stretched, so a large card, or one
            // whose size changes as a list rebinds it, costs no more than a small one (blurred whole, the
            // shadow of a card as wide as the window held some 200 kB).
            const int ends = int(std::ceil(m_radius + 2 * m_shadow->blur)) + 1;
            const QSize source(std::min(width(), 2 * ends + 1), std::min(height(), 2 * ends + 1));
            if (m_shadowImage.isNull() || source != m_shadowSource ||
                !qFuzzyCompare(m_shadowImage.devicePixelRatio(), dpr)) {
                m_shadowImage =
                    QBPaint::shadow(QSizeF(source), m_radius, m_shadow->blur, m_shadow->color, dpr);
                m_shadowSource = source;
            }
            QPainter painter(m_watchedParent);
            const qreal spread = std::ceil(m_shadow->blur * dpr) / dpr;
            const QPointF origin(x() - spread, y() - spread + m_shadow->offsetY);
            if (source == size()) {
                painter.drawImage(origin, m_shadowImage);
            } else {
                // Each axis in one piece as blurred, or in three: both ends as blurred, the one middle line
                // stretched between them (source positions are in the image's pixels).
                struct Piece {
                    qreal at, length, sourceAt, sourceLength;
                };
                const qreal edge = spread + ends;
                const auto pieces = [&](bool stretched, qreal full, int pixels) {
                    QVarLengthArray<Piece, 3> result;
                    if (!stretched) {
                        result.push_back({0, pixels / dpr, 0, qreal(pixels)});
                    } else {
                        result.push_back({0, edge, 0, edge * dpr});
                        result.push_back({edge, full - 2 * edge, edge * dpr, 1});
                        result.push_back({full - edge, edge, pixels - edge * dpr, edge * dpr});
                    }
                    return result;
                };
                const auto columns =
                    pieces(source.width() != width(), width() + 2 * spread, m_shadowImage.width());
                const auto rows =
                    pieces(source.height() != height(), height() + 2 * spread, m_shadowImage.height());
                for (const Piece& row : rows) {
                    for (const Piece& column : columns)
                        painter.drawImage(
                            QRectF(origin.x() + column.at, origin.y() + row.at, column.length, row.length),
                            m_shadowImage,
                            QRectF(column.sourceAt, row.sourceAt, column.sourceLength, row.sourceLength));
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* qbRule(QWidget* parent, const QColor& color)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color.isValid() ? color : QBTheme::hairline());
    line->setPalette(palette);
    return line;
}
