#include "fitting_label.h"

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace ozmarel {

namespace {

// The widest a label asks to be: beyond this, it takes what the layout gives.
constexpr int kPreferredEms = 30;
constexpr int kMinimumEms = 6;

} // namespace

QString wrapping_tooltip(const QString &text)
{
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

FittingLabel::FittingLabel(const QString &text, int max_lines, QWidget *parent)
    : QLabel(text, parent), max_lines_(std::max(1, max_lines))
{
    setTextFormat(Qt::PlainText);
}

void FittingLabel::reserve_lines(bool reserve)
{
    reserve_ = reserve;
    updateGeometry();
}

QStringList FittingLabel::shown_lines(int width) const
{
    return fit(width, nullptr);
}

void FittingLabel::keep_line_breaks(bool keep)
{
    keep_breaks_ = keep;
    updateGeometry();
    update();
}

QStringList FittingLabel::paragraphs() const
{
    if (!keep_breaks_)
        return {text().simplified()};
    QStringList kept;
    for (const QString &paragraph : text().split(QLatin1Char('\n')))
        if (!paragraph.trimmed().isEmpty())
            kept << paragraph.simplified();
    return kept;
}

QStringList FittingLabel::fit(int width, bool *elided) const
{
    const QFontMetrics metrics = fontMetrics();
    width = std::max(width, 1);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    if (elided)
        *elided = false;
    const QStringList texts = paragraphs();
    for (int at = 0; at < texts.size() && lines.size() < max_lines_; ++at) {
        const QString &text = texts[at];
        QTextLayout layout(text, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() + 1 == max_lines_) {
                // The last line there is room for takes the rest, cut short.
                QString rest = text.mid(line.textStart());
                for (int later = at + 1; later < texts.size(); ++later)
                    rest += QLatin1Char(' ') + texts[later];
                lines << metrics.elidedText(rest, Qt::ElideRight, width);
                if (elided)
                    *elided = lines.last() != rest;
                break;
            }
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    return lines;
}

bool FittingLabel::is_elided(int width) const
{
    bool elided = false;
    fit(width, &elided);
    return elided;
}

int FittingLabel::lines_height(int lines) const
{
    const QMargins margins = contentsMargins();
    return fontMetrics().height() * lines + fontMetrics().leading() * std::max(0, lines - 1) + margins.top()
           + margins.bottom() + 2 * margin();
}

int FittingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right() - 2 * margin();
    const int lines = reserve_ ? max_lines_ : std::max(1, int(shown_lines(inner).size()));
    return lines_height(lines);
}

QSize FittingLabel::sizeHint() const
{
    const int natural = fontMetrics().horizontalAdvance(text().simplified()) + 2 * margin() + contentsMargins().left()
                        + contentsMargins().right();
    const int width = std::min(natural, fontMetrics().averageCharWidth() * kPreferredEms);
    return {width, heightForWidth(width)};
}

QSize FittingLabel::minimumSizeHint() const
{
    const int natural = sizeHint().width();
    return {std::min(natural, fontMetrics().averageCharWidth() * kMinimumEms),
            lines_height(reserve_ ? max_lines_ : 1)};
}

void FittingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = shown_lines(area.width());
    const int step = fontMetrics().lineSpacing();
    const int height = step * int(lines.size());
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += std::max(0, (area.height() - height) / 2);
    else if (alignment() & Qt::AlignBottom)
        top += std::max(0, area.height() - height);
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString &line : lines) {
        const QRect row(area.left(), top, area.width(), step);
        style()->drawItemText(&painter, row, horizontal | Qt::AlignVCenter, palette(), isEnabled(), line,
                              foregroundRole());
        top += step;
    }
    update_tooltip();
}

bool FittingLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::Resize)
        update_tooltip();
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        // As rich text, the tip wraps at a width of its own instead of running
        // off the screen in one long line; its line breaks stay.
        const auto *help = static_cast<QHelpEvent *>(event);
        QToolTip::showText(help->globalPos(), wrapping_tooltip(toolTip()), this, rect());
        return true;
    }
    return QLabel::event(event);
}

// Only a text cut short needs its tooltip.
void FittingLabel::update_tooltip()
{
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString tip = is_elided(area.width()) ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

} // namespace ozmarel
