/*
 * Paints the three pieces of a pill: a backing shape, a symbol and one line of text. The backing
 * rasterises its layered fills and inside border into an image once, then copies that image on
 * each repaint until the widget's size or device pixel ratio changes. Symbols are built from paths
 * whose coordinates are fractions of the widget's side, so they scale with the font size they were
 * made for. The label flattens its text to one line and elides it to a maximum width, and its size
 * hint follows the elided text.
 */
#include "ui/pill/PillParts.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

PillCapsule::PillCapsule(Style style, QWidget* parent) : QWidget(parent), m_style(std::move(style))
{
    // Fixed policy: the capsule takes exactly its sizeHint, so it resizes only when its content's
    // hint changes.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillCapsule::sizeHint() const
{
    // totalSizeHint includes the layout's margins, so padding counts; with no layout the hint is 0
    // by 0, and the width always comes from the content.
    QSize hint = layout() ? layout()->totalSizeHint() : QSize(0, 0);
    if (m_style.fixedHeight > 0)
        hint.setHeight(m_style.fixedHeight);
    return hint;
}

QPainterPath PillCapsule::shapeIn(const QRectF& rect) const
{
    // Radius is clamped to half of each side so corners never overlap: a 120 by 28 rect with a
    // radius of -1 gets 14, and a radius of 20 on a 30-high rect gets min(20, 60, 15) = 15.
    const qreal radius = m_style.cornerRadius < 0 ? rect.height() / 2 : m_style.cornerRadius;
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

void PillCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Drawn once for each size and scale, then copied: the pill is drawn afresh for every frame of its
    // animations, and filling the smoothed shape anew hands its rows to other threads and waits for them.
    const qreal scale = painter.device()->devicePixelRatio();
    // m_style is set only in the constructor, so size and pixel ratio are the only things that can
    // make the cached image stale, for example after a resize or a move to a screen with another
    // scale.
    if (m_picture.isNull() || m_picture.devicePixelRatio() != scale || m_pictureSize != size()) {
        // Rounded up so a fractional scale still covers the whole widget: 101 logical pixels at
        // 1.25 give 126.25, which becomes 127 device pixels.
        m_picture = QImage(QSize(int(std::ceil(width() * scale)), int(std::ceil(height() * scale))),
                           QImage::Format_ARGB32_Premultiplied);
        // With the ratio set on the image, the inner painter works in logical coordinates and
        // drawImage maps the image back one to one.
        m_picture.setDevicePixelRatio(scale);
        // A new QImage holds undefined pixels; the area outside the rounded shape must stay
        // transparent so the parent shows through.
        m_picture.fill(Qt::transparent);
        QPainter shape(&m_picture);
        paintShape(shape);
        m_pictureSize = size();
    }
    painter.drawImage(QPointF(0, 0), m_picture);
}

void PillCapsule::paintShape(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    const QPainterPath shape = shapeIn(bounds);
    painter.setPen(Qt::NoPen);
    // backgrounds is listed front to back, so it is walked in reverse and the frontmost fill is
    // painted last; translucent fills blend over those behind, and an empty list leaves only the
    // border.
    for (auto it = m_style.backgrounds.crbegin(); it != m_style.backgrounds.crend(); ++it) {
        painter.setBrush(*it);
        painter.drawPath(shape);
    }
    // Inside the edge: the stroke's centre line is half its width in.
    const qreal inset = kBorderWidth / 2;
    QPen pen(m_style.border, kBorderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // shapeIn recomputes the radius for the smaller rect, so a capsule's border stays a true
    // capsule at half the inset height.
    painter.drawPath(shapeIn(bounds.adjusted(inset, inset, -inset, -inset)));
}

// ---------------------------------------------------------------------------------------------------------

PillSymbolView::PillSymbolView(Symbol symbol, qreal fontSize, QColor colour, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_colour(colour)
{
    // Symbols sit a little larger than the capital height of text of the same size.
    const int side = int(std::ceil(fontSize * 1.1));
    // The widget is a fixed square of ceil(1.1 times the font size): 13 gives 15 pixels.
    setFixedSize(side, side);
}

void PillSymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is a fraction of this side, so each symbol keeps its proportions at
    // any size.
    const qreal s = width();
    const QColor white(Qt::white);
    switch (m_symbol) {
    case Symbol::checkmarkCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        // Inset by half a pixel so the antialiased rim is not clipped at the widget's edge.
        painter.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
        QPainterPath check;
        check.moveTo(0.28 * s, 0.52 * s);
        check.lineTo(0.44 * s, 0.67 * s);
        check.lineTo(0.72 * s, 0.35 * s);
        // The floor keeps the tick visible on small symbols; at s = 15 the width is 1.8.
        painter.setPen(QPen(white, std::max(1.3, s * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
        break;
    }
    case Symbol::clipboard: {
        // A sheet behind a filled clipboard with its clip on top.
        painter.setPen(QPen(m_colour, std::max(1.0, s * 0.09)));
        painter.setBrush(Qt::NoBrush);
        // The outlined sheet is drawn first so the filled board drawn next covers its right part.
        painter.drawRoundedRect(QRectF(0.08 * s, 0.3 * s, 0.5 * s, 0.62 * s), 0.1 * s, 0.1 * s);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawRoundedRect(QRectF(0.3 * s, 0.14 * s, 0.62 * s, 0.8 * s), 0.12 * s, 0.12 * s);
        // A white plate slightly larger than the clip cuts a gap into the board, then the clip is
        // filled in the symbol colour on top of it.
        painter.setBrush(white);
        painter.drawRoundedRect(QRectF(0.47 * s, 0.08 * s, 0.28 * s, 0.16 * s), 0.06 * s, 0.06 * s);
        painter.setBrush(m_colour);
        painter.drawRoundedRect(QRectF(0.51 * s, 0.04 * s, 0.2 * s, 0.14 * s), 0.05 * s, 0.05 * s);
        painter.setPen(QPen(white, std::max(0.8, s * 0.07), Qt::SolidLine, Qt::RoundCap));
        // Two white strokes stand for lines of text on the board.
        painter.drawLine(QPointF(0.44 * s, 0.5 * s), QPointF(0.78 * s, 0.5 * s));
        painter.drawLine(QPointF(0.44 * s, 0.68 * s), QPointF(0.7 * s, 0.68 * s));
        break;
    }
    case Symbol::warningTriangle: {
        QPainterPath triangle;
        triangle.moveTo(0.5 * s, 0.06 * s);
        triangle.lineTo(0.97 * s, 0.9 * s);
        triangle.lineTo(0.03 * s, 0.9 * s);
        triangle.closeSubpath();
        // Stroking with the fill colour and round joins softens the triangle's three corners.
        painter.setPen(QPen(m_colour, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(m_colour);
        painter.drawPath(triangle);
        painter.setPen(QPen(white, std::max(1.2, s * 0.11), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0.5 * s, 0.36 * s), QPointF(0.5 * s, 0.6 * s));
        // With a round-capped pen, the point becomes a round dot as wide as the pen, forming the
        // mark's dot.
        painter.drawPoint(QPointF(0.5 * s, 0.76 * s));
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------------------------

PillTextLabel::PillTextLabel(QFont font, QColor colour, int maximumTextWidth, QWidget* parent)
    : QWidget(parent), m_font(std::move(font)), m_colour(colour), m_maximumTextWidth(maximumTextWidth)
{
    // Fixed policy, together with minimumSizeHint returning sizeHint, makes layouts give the label
    // exactly the width of its elided text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillTextLabel::setText(const QString& text)
{
    // Unchanged text returns early, so setting the same string never triggers a relayout.
    if (text == m_text)
        return;
    m_text = text;
    // The width depends on the text, so the layout must ask for the size hint again.
    updateGeometry();
    update();
}

QString PillTextLabel::displayedText() const
{
    QString line = m_text;
    // Both line break characters become spaces so the text is measured and drawn as a single line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Text that fits is returned unchanged; longer text is cut and ends in an ellipsis, within
    // m_maximumTextWidth.
    return QFontMetricsF(m_font).elidedText(line, Qt::ElideRight, m_maximumTextWidth);
}

QSize PillTextLabel::sizeHint() const
{
    const QFontMetricsF metrics(m_font);
    // The width is that of the drawn, elided text rather than the full string; it is capped again
    // at the maximum and rounded up, as is the line height.
    const qreal width = std::min<qreal>(metrics.horizontalAdvance(displayedText()), m_maximumTextWidth);
    return {int(std::ceil(width)), int(std::ceil(metrics.height()))};
}

void PillTextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    painter.setPen(m_colour);
    // Vertical centring within the metrics height keeps the baseline steady whatever text is
    // shown.
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedText());
}
