#include "mnemonic_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace ozmarel {

MnemonicButton::MnemonicButton(const QString &text, QChar key, QWidget *parent)
    : QPushButton(text, parent), key_(key.toUpper())
{
    setShortcut(QKeySequence(int(Qt::ALT) | key_.unicode()));
}

void MnemonicButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    QString marked = text();
    marked.replace(QLatin1Char('&'), QLatin1String("&&"));
    const int at = marked.indexOf(key_, 0, Qt::CaseInsensitive);
    if (at >= 0)
        marked.insert(at, QLatin1Char('&'));
    option.text = marked;
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace ozmarel
