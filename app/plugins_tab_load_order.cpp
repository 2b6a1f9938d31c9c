// The Plugins tab's whole-order tools: Sort, the player's "Load after…" rules,
// and the import and export of loadorder.txt and plugins.txt.
#include "item_picker.h"
#include "load_after_rules_dialog.h"
#include "plugin_list_model.h"
#include "plugins_tab.h"

#include "game/load_order_actions.h"
#include "game/load_order_files.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

namespace ozmarel {

namespace {

const QString kFileFilter = QStringLiteral("Load order files (loadorder.txt plugins.txt *.txt);;All files (*)");

} // namespace

void PluginsTab::ask_with_qt_dialogs()
{
    choose_folder = [](QWidget *parent, const QString &caption) {
        return QFileDialog::getExistingDirectory(parent, caption);
    };
    open_file = [](QWidget *parent, const QString &caption, const QString &filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    save_file = [](QWidget *parent, const QString &caption, const QString &suggested, const QString &filter) {
        return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
    };
    choose_item = pick_item;
    confirm = [](QWidget *parent, const QString &title, const QString &text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
    };
    information = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text);
    };
    critical = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::critical(parent, title, text);
    };
}

void PluginsTab::add_load_order_buttons(QHBoxLayout *row)
{
    sort_button = new QPushButton(QStringLiteral("Sort"), this);
    sort_button->setToolTip(QStringLiteral("Official masters first, masters before the rest, every plugin after "
                                           "its masters and your rules; nothing else moves"));
    rules_button = new QPushButton(QStringLiteral("Rules…"), this);
    import_button = new QPushButton(QStringLiteral("Import…"), this);
    import_button->setToolTip(QStringLiteral("Take the order of a loadorder.txt or plugins.txt, such as a guide's"));
    export_button = new QPushButton(QStringLiteral("Export…"), this);
    for (QPushButton *button : {sort_button, rules_button, import_button, export_button})
        row->addWidget(button);
    connect(sort_button, &QPushButton::clicked, this, &PluginsTab::sort);
    connect(rules_button, &QPushButton::clicked, this, &PluginsTab::show_rules);
    connect(import_button, &QPushButton::clicked, this, &PluginsTab::import_order);
    connect(export_button, &QPushButton::clicked, this, &PluginsTab::export_order);

    load_after_action = new QAction(QStringLiteral("Load after…"), this);
    auto *rules_action = new QAction(QStringLiteral("Rules…"), this);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->addAction(load_after_action);
    list->addAction(rules_action);
    connect(load_after_action, &QAction::triggered, this, &PluginsTab::load_after);
    connect(rules_action, &QAction::triggered, this, &PluginsTab::show_rules);
}

void PluginsTab::update_load_order_buttons()
{
    const bool game = !game_folder_.isEmpty();
    sort_button->setEnabled(model->editable());
    import_button->setEnabled(model->editable());
    export_button->setEnabled(model->rowCount() > 0);
    rules_button->setEnabled(game);
    load_after_action->setEnabled(game && current_row() >= 0 && model->rowCount() > 1);
}

void PluginsTab::failed(const QString &description)
{
    message->setText(description);
    critical(this, QStringLiteral("Error"), description);
}

void PluginsTab::sort()
{
    GamePlugins plugins = model->plugins();
    const auto sorted = sort_game_plugins(plugins, game_folder_);
    if (!sorted) {
        failed(sorted.error());
        return;
    }
    if (sorted->changed)
        reload();
    message->setText(sorted->summary());
}

void PluginsTab::load_after()
{
    const int row = current_row();
    if (row < 0)
        return;
    const QStringList names = model->plugins().order.names();
    const QString plugin = names[row];
    const QString after = choose_item(this, QStringLiteral("Load after…"),
                                      QStringLiteral("Load %1 after:").arg(plugin),
                                      worth_loading_after(model->plugins().order, row));
    if (after.isEmpty())
        return;
    const Status kept = add_load_after_rule(game_folder_, model->plugins().order, {plugin, after});
    if (!kept)
        failed(kept.error());
    else if (names.indexOf(after) > row)
        message->setText(QStringLiteral("%1 will load after %2: Sort puts it there.").arg(plugin, after));
    else
        message->setText(QStringLiteral("%1 loads after %2, and Sort keeps it so.").arg(plugin, after));
}

void PluginsTab::show_rules()
{
    if (rules_dialog) {
        rules_dialog->raise();
        return;
    }
    rules_dialog = new LoadAfterRulesDialog(game_folder_, model->plugins().order, this);
    rules_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(rules_dialog, &QObject::destroyed, this, [this] { rules_dialog = nullptr; });
    rules_dialog->open();
}

void PluginsTab::import_order()
{
    const QString path = open_file(this, QStringLiteral("Import a load order"), kFileFilter);
    if (path.isEmpty())
        return;
    GamePlugins plugins = model->plugins();
    const auto imported = import_load_order(plugins, path);
    if (!imported) {
        failed(imported.error());
        return;
    }
    reload();
    QStringList text{imported->changed ? QStringLiteral("Imported the load order of %1.").arg(path)
                                       : QStringLiteral("The load order already is that of %1.").arg(path)};
    if (imported->active_taken)
        text << QStringLiteral("The plugins it makes active are the active ones now.");
    text += imported->notes();
    message->setText(text.first());
    information(this, QStringLiteral("Success"), text.join(QStringLiteral("\n\n")));
}

void PluginsTab::export_order()
{
    const QString path = save_file(this, QStringLiteral("Export the load order"),
                                   QDir::homePath() + QStringLiteral("/loadorder.txt"), kFileFilter);
    if (path.isEmpty())
        return;
    const Status written = export_load_order(model->plugins().order, path);
    if (!written) {
        failed(written.error());
        return;
    }
    message->setText(names_a_plugins_file(path)
                         ? QStringLiteral("Exported the active plugins to %1.").arg(path)
                         : QStringLiteral("Exported the load order to %1.").arg(path));
}

} // namespace ozmarel
