#include "plugins_tab.h"

#include "fitting_label.h"
#include "mnemonic_button.h"
#include "game/game_plugins.h"
#include "game/plugins_file.h"
#include "plugin_list_model.h"
#include "reread_when_shown.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace ozmarel {

PluginsTab::PluginsTab(QWidget *parent) : QWidget(parent)
{
    ask_with_qt_dialogs();
    // A path in a Proton prefix is longer than a narrow window is wide.
    file_label = new FittingLabel(QString(), 4, this);
    choose_button = new MnemonicButton(QStringLiteral("Choose…"), QLatin1Char('C'), this);
    auto *file_row = new QHBoxLayout;
    file_row->addWidget(file_label, 1);
    file_row->addWidget(choose_button);

    model = new PluginListModel(this);
    list = new QTreeView(this);
    list->setModel(model);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setDragDropOverwriteMode(false);
    list->setDropIndicatorShown(true);
    // Plugin and Flag as wide as their contents, Masters the rest: a narrow
    // window scrolls sideways rather than squeeze the plugins' names, and a
    // Masters cell cut short has the whole list in its tooltip.
    list->header()->setSectionResizeMode(PluginListModel::NameColumn, QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(PluginListModel::MasterColumn, QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(true);
    // The game's index of each active plugin comes first, as in the game's own console.
    list->header()->setSectionResizeMode(PluginListModel::IndexColumn, QHeaderView::ResizeToContents);
    list->header()->moveSection(PluginListModel::IndexColumn, 0);
    list->setTextElideMode(Qt::ElideMiddle);

    move_up_button = new MnemonicButton(QStringLiteral("Move Up"), QLatin1Char('U'), this);
    move_down_button = new MnemonicButton(QStringLiteral("Move Down"), QLatin1Char('D'), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(move_up_button);
    buttons->addWidget(move_down_button);
    buttons->addStretch(1);
    add_load_order_buttons(buttons);
    // Its room stays when it is empty, so the buttons above never jump.
    auto *message_line = new FittingLabel(QString(), 2, this);
    message_line->reserve_lines(true);
    message = message_line;

    active_count = new QLabel(this);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(file_row);
    layout->addWidget(list, 1);
    layout->addWidget(active_count);
    layout->addLayout(buttons);
    layout->addWidget(message);

    connect(choose_button, &QPushButton::clicked, this, &PluginsTab::choose_location);
    connect(move_up_button, &QPushButton::clicked, this, &PluginsTab::move_up);
    connect(move_down_button, &QPushButton::clicked, this, &PluginsTab::move_down);
    model->confirm_missing_masters = [this](const QString &plugin, const MasterProblems &problems) {
        return confirm_missing_masters(plugin, problems.missing);
    };
    connect(model, &PluginListModel::changed, this, &PluginsTab::save);
    connect(model, &PluginListModel::changed, this, &PluginsTab::show_active_count);
    connect(model, &QAbstractItemModel::modelReset, this, &PluginsTab::show_active_count);
    connect(model, &PluginListModel::refused, message, &QLabel::setText);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, &PluginsTab::update_buttons);
    connect(model, &QAbstractItemModel::rowsMoved, this, &PluginsTab::update_buttons);
    new RereadWhenShown(this, [this] { reload(); });
    show_location();
    show_active_count();
}

void PluginsTab::set_game_folder(const QString &game_folder)
{
    game_folder_ = game_folder;
    reload();
}

void PluginsTab::reload()
{
    const int row = current_row();
    const QString current = row >= 0 ? model->plugins().order.plugins[size_t(row)].name : QString();
    message->clear();
    if (game_folder_.isEmpty()) {
        model->set_plugins({});
    } else if (auto plugins = open_game_plugins(game_folder_)) {
        model->set_plugins(std::move(plugins.value()));
    } else {
        model->set_plugins({});
        message->setText(plugins.error());
    }
    show_location();
    select_row(current.isEmpty() ? -1 : model->row_of(current));
}

void PluginsTab::show_location()
{
    const GamePlugins &plugins = model->plugins();
    if (game_folder_.isEmpty())
        file_label->setText(QStringLiteral("Plugins file: no game folder set"));
    else if (plugins.location && QFileInfo::exists(plugins.location->plugins_file()))
        file_label->setText(QStringLiteral("Plugins file: ") + plugins.location->plugins_file());
    else if (plugins.location)
        file_label->setText(QStringLiteral("Plugins file: %1 (not there yet; the first change creates it)")
                                .arg(plugins.location->plugins_file()));
    else
        file_label->setText(QStringLiteral("Plugins file: not found, because %1. Choose the game's Wine "
                                           "prefix or its FalloutNV folder.")
                                .arg(plugins.not_found));
    const bool chosen = plugins.location && plugins.location->source == LocationSource::ChosenByHand;
    choose_button->setVisible(!game_folder_.isEmpty() && (!plugins.location || chosen));
    update_buttons();
}

void PluginsTab::show_active_count()
{
    active_count->setText(QStringLiteral("Active plugins: %1 of at most %2")
                              .arg(model->plugins().order.active_count())
                              .arg(kMostActivePlugins));
}

bool PluginsTab::confirm_missing_masters(const QString &plugin, const QStringList &missing)
{
    return confirm(this, QStringLiteral("Missing Masters"),
                   QStringLiteral("%1 needs %2 that %3 not in Data: %4.\n\nThe game does not start with a plugin whose "
                                  "masters are missing. Activate %1 anyway?")
                       .arg(plugin, missing.size() == 1 ? QStringLiteral("a master") : QStringLiteral("masters"),
                            missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                            missing.join(QStringLiteral(", "))));
}

void PluginsTab::choose_location()
{
    const QString picked =
        choose_folder(this, QStringLiteral("Choose a Wine prefix or the game's FalloutNV folder"));
    if (picked.isEmpty())
        return;
    const auto chosen = choose_plugins_folder(game_folder_, picked);
    reload();
    if (!chosen)
        message->setText(chosen.error());
}

void PluginsTab::save()
{
    const Status saved = save_game_plugins(model->plugins());
    if (saved) {
        message->clear();
        show_location(); // the first change creates the file
        return;
    }
    const QString why = saved.error();
    reload(); // shows what is on disk, not the change that could not be saved
    message->setText(why);
}

void PluginsTab::move_up() { move_current_by(-1); }
void PluginsTab::move_down() { move_current_by(1); }

void PluginsTab::move_current_by(int step)
{
    const int row = current_row();
    if (row < 0)
        return;
    // Qt counts the destination in the rows before the move: below the next row is row + 2.
    const int destination = step < 0 ? row - 1 : row + 2;
    model->moveRows({}, row, 1, {}, destination);
    list->setFocus();
}

int PluginsTab::current_row() const
{
    const QModelIndex current = list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void PluginsTab::select_row(int row)
{
    if (row >= 0)
        list->setCurrentIndex(model->index(row, PluginListModel::NameColumn));
    update_buttons();
}

// A move the load order's rules would refuse is not offered: its button is
// disabled, with the reason as its tooltip.
void PluginsTab::update_buttons()
{
    const int row = current_row();
    for (const auto &[button, step] : {std::pair{move_up_button, -1}, std::pair{move_down_button, +1}}) {
        const QString why = model->move_refusal(row, step);
        button->setEnabled(why.isEmpty());
        button->setToolTip(why);
    }
    update_load_order_buttons();
}

} // namespace ozmarel
