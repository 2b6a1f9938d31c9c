#include "load_after_rules_dialog.h"

#include "game/load_order_actions.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QKeyEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ozmarel {

LoadAfterRulesDialog::LoadAfterRulesDialog(const QString &game_folder, const LoadOrder &order, QWidget *parent)
    : QDialog(parent), game_folder_(game_folder), order_(order)
{
    setWindowTitle(QStringLiteral("Load Order Rules"));
    list = new QTreeWidget(this);
    list->setHeaderLabels({QStringLiteral("Plugin"), QStringLiteral("Loads after")});
    list->setRootIsDecorated(false);
    list->header()->setSectionResizeMode(QHeaderView::Stretch);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    message = new QLabel(this);
    message->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(remove_button, QDialogButtonBox::ActionRole);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Sort keeps each plugin after the ones listed here. "
                                                "Grey lines name a plugin that is not installed."),
                                 this));
    layout->addWidget(list, 1);
    layout->addWidget(message);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(remove_button, &QPushButton::clicked, this, &LoadAfterRulesDialog::remove_selected);
    list->installEventFilter(this);
    connect(list, &QTreeWidget::currentItemChanged, this,
            [this] { remove_button->setEnabled(list->currentItem() != nullptr); });
    resize(520, 320);
    fill();
}

bool LoadAfterRulesDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == list && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Delete)) {
        remove_selected();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void LoadAfterRulesDialog::fill()
{
    list->clear();
    const auto rules = read_load_after_rules(game_folder_);
    rules_ = rules ? rules.value() : QList<LoadAfterRule>();
    message->setText(rules ? QString() : rules.error());
    for (const LoadAfterRule &rule : rules_)
        add_line(rule);
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    remove_button->setEnabled(list->currentItem() != nullptr);
}

void LoadAfterRulesDialog::add_line(const LoadAfterRule &rule)
{
    auto *line = new QTreeWidgetItem(list, {rule.plugin, rule.after});
    QStringList missing;
    for (const QString &name : {rule.plugin, rule.after})
        if (order_.index_of(name) < 0)
            missing << name;
    if (missing.isEmpty())
        return;
    const QString why = QStringLiteral("Not installed: %1. The rule is kept for when it is.")
                            .arg(missing.join(QStringLiteral(", ")));
    for (int column = 0; column < 2; ++column) {
        line->setForeground(column, palette().brush(QPalette::Disabled, QPalette::Text));
        line->setToolTip(column, why);
    }
}

void LoadAfterRulesDialog::remove_selected()
{
    const int row = list->indexOfTopLevelItem(list->currentItem());
    if (row < 0 || row >= rules_.size())
        return;
    const Status removed = remove_load_after_rule(game_folder_, rules_[row]);
    fill();
    if (!removed) {
        message->setText(removed.error());
        return;
    }
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(std::min(row, list->topLevelItemCount() - 1)));
    list->setFocus();
    Q_EMIT rules_changed();
}

} // namespace ozmarel
