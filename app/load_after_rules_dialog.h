#pragma once

#include "game/load_after_rules.h"
#include "game/load_order.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ozmarel {

// The player's "Load after…" rules for one game folder: each rule on a line,
// greyed when it names a plugin that is not installed (it is kept for when it
// is). Remove (or the Delete key) forgets the selected rule at once.
class LoadAfterRulesDialog : public QDialog {
    Q_OBJECT

public:
    LoadAfterRulesDialog(const QString &game_folder, const LoadOrder &order, QWidget *parent = nullptr);

    QTreeWidget *list = nullptr; // columns "Plugin" and "Loads after"
    QPushButton *remove_button = nullptr;
    QLabel *message = nullptr; // why the rules could not be read or changed

public Q_SLOTS:
    void remove_selected();

Q_SIGNALS:
    void rules_changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fill();
    void add_line(const LoadAfterRule &rule);

    QString game_folder_;
    LoadOrder order_;
    QList<LoadAfterRule> rules_;
};

} // namespace ozmarel
