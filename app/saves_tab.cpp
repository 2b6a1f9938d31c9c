/*
 * Lists the saves of a game folder, shows the selected one's screenshot, details and plugin
 * states, and can make its plugins the active ones. reload() fills saves_read and order, and
 * fill_list() turns them into rows in the same sequence, which lets selected_save() use the
 * current row as an index into saves_read. show_selected() redraws the lower half when the current
 * row changes and after a reload. Activation works on freshly opened game plugins and then
 * reloads, so the marks and states match the new active set. A pointer to a save holds only until
 * the next reload(), which empties the vector.
 */
#include "saves_tab.h"

#include "fitting_label.h"
#include "mnemonic_button.h"
#include "reread_when_shown.h"

#include "game/game_plugins.h"
#include "game/save_activation.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ozmarel {

namespace {

// The values are column positions and must follow the order of the headings given to new_tree() in
// the constructor. The character column also carries the save's file name under Qt::UserRole.
enum SaveColumn { kMarkColumn, kCharacterColumn, kLevelColumn, kLocationColumn, kPlayTimeColumn, kDateColumn };
enum PluginColumn { kIndexColumn, kPluginColumn, kStateColumn };

// The screenshot label has this fixed size whatever the picture's own, and the details below it
// share the width, so the layout stays put from save to save.
constexpr int kScreenshotWidth = 256;
constexpr int kScreenshotHeight = 160;

// kBad marks missing plugins and unreadable saves, kWarn inactive plugins and the warning sign,
// and kAside plugins that are active in another place.
const QColor kBad(0xc6, 0x28, 0x28);
const QColor kWarn(0xa8, 0x5d, 0x00);
const QColor kAside(0x45, 0x5a, 0x9c);

// Missing leaves the switch for the last return, so there is a value on every path without a
// default label, and a compiler can still warn when a new state is not handled.
QString state_text(SavePluginState state)
{
    switch (state) {
    case SavePluginState::Active:
        return QStringLiteral("active");
    case SavePluginState::Elsewhere:
        return QStringLiteral("active, loaded in another place");
    case SavePluginState::Inactive:
        return QStringLiteral("inactive");
    case SavePluginState::Missing:
        break;
    }
    return QStringLiteral("missing");
}

// An active plugin gets an invalid QColor, which show_selected() takes as a sign to leave the text
// in the normal colour.
QColor state_colour(SavePluginState state)
{
    switch (state) {
    case SavePluginState::Active:
        return {};
    case SavePluginState::Elsewhere:
        return kAside;
    case SavePluginState::Inactive:
        return kWarn;
    case SavePluginState::Missing:
        break;
    }
    return kBad;
}

// What the line's mark means, for its tooltip and for screen readers.
QString lacking_text(const std::vector<SavePlugin> &states)
{
    // Missing A and B with inactive C gives "Missing: A, B. Inactive: C."; a group without names
    // is left out, and with neither the text is empty.
    QStringList parts;
    const QStringList missing = names_in_state(states, SavePluginState::Missing);
    const QStringList inactive = names_in_state(states, SavePluginState::Inactive);
    if (!missing.isEmpty())
        parts << QStringLiteral("Missing: %1.").arg(missing.join(QStringLiteral(", ")));
    if (!inactive.isEmpty())
        parts << QStringLiteral("Inactive: %1.").arg(inactive.join(QStringLiteral(", ")));
    return parts.join(QLatin1Char(' '));
}

// Makes one row, which belongs to nobody until fill_list() hands it to the tree. A save without a
// header gets its file name and the reason instead of the header's fields, and returns before
// anything touches the header.
QTreeWidgetItem *save_item(const SaveEntry &save, const LoadOrder &order)
{
    auto *item = new QTreeWidgetItem;
    // reload() finds the earlier selection by this name, since the visible text can be a player
    // name that several saves share.
    item->setData(kCharacterColumn, Qt::UserRole, save.file_name);
    // The date comes from the file and not from the header, so unreadable saves have it too.
    item->setText(kDateColumn, QDateTime::fromMSecsSinceEpoch(save.modified_ms).toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    if (!save.header) {
        item->setText(kMarkColumn, QString::fromUtf8("\u2718"));
        item->setForeground(kMarkColumn, kBad);
        item->setText(kCharacterColumn, save.file_name);
        item->setToolTip(kCharacterColumn, save.file_name);
        item->setText(kLocationColumn, QStringLiteral("unreadable (%1)").arg(save.unreadable));
        item->setToolTip(kLocationColumn, item->text(kLocationColumn));
        item->setForeground(kLocationColumn, kBad);
        item->setToolTip(kMarkColumn, QStringLiteral("Unreadable: %1").arg(save.unreadable));
        return item;
    }
    const SaveHeader &header = *save.header;
    const auto states = save_plugin_states(header.plugins, order);
    if (lacks_plugins(states)) {
        item->setText(kMarkColumn, QString::fromUtf8("\u26a0"));
        item->setForeground(kMarkColumn, kWarn);
        item->setToolTip(kMarkColumn, lacking_text(states));
        item->setData(kMarkColumn, Qt::AccessibleTextRole, lacking_text(states));
    }
    item->setText(kCharacterColumn, header.player_name);
    // The cell shows the player's name, so the tooltip is where the file name of a readable save
    // appears in the list.
    item->setToolTip(kCharacterColumn, save.file_name);
    item->setText(kLevelColumn, QString::number(header.level));
    item->setTextAlignment(kLevelColumn, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(kLocationColumn, header.location);
    item->setToolTip(kLocationColumn, header.location);
    item->setText(kPlayTimeColumn, shown_play_time(header.play_time));
    item->setTextAlignment(kPlayTimeColumn, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Both lists are flat, so there is no room for expanders, and uniform heights let Qt measure one
// row instead of every row.
QTreeWidget *new_tree(const QStringList &headings, QWidget *parent)
{
    auto *tree = new QTreeWidget(parent);
    tree->setHeaderLabels(headings);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    return tree;
}

// QImage wraps the bytes without copying them, so rgb must outlive image and hold width times
// height times 3 bytes.
QPixmap screenshot_pixmap(const SaveHeader &header, const QByteArray &rgb)
{
    // The row length is given because the pixels are packed: a picture 250 wide has rows of 750
    // bytes, where QImage would otherwise expect them padded to 752. Scaling keeps the
    // proportions, so 640 by 480 becomes 213 by 160 inside the label.
    const QImage image(reinterpret_cast<const uchar *>(rgb.constData()), int(header.screenshot_width),
                       int(header.screenshot_height), int(header.screenshot_width) * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(
        image.scaled(kScreenshotWidth, kScreenshotHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

// Converting the hours to a number drops their leading zeros, while minutes and seconds are padded
// to two digits, so "012.05.09" becomes "12:05:09". A text with another number of parts, such as
// "1.2", or with a part that is no number comes back unchanged.
QString shown_play_time(const QString &play_time)
{
    const QStringList parts = play_time.split(QLatin1Char('.'));
    bool ok[3] = {false, false, false};
    if (parts.size() != 3)
        return play_time;
    const int hours = parts[0].toInt(&ok[0]);
    const int minutes = parts[1].toInt(&ok[1]);
    const int seconds = parts[2].toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2])
        return play_time;
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

// Builds the widgets first, then connects them, and calls show_selected() last because that
// touches nearly all of them. No save is read here.
SavesTab::SavesTab(QWidget *parent) : QWidget(parent)
{
    information = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text);
    };
    critical = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::critical(parent, title, text);
    };
    auto *folder = new FittingLabel(QString(), 2, this);
    folder->reserve_lines(true); // a long path takes its second line without moving the list
    folder_label = folder;
    saves = new_tree({QString(), QStringLiteral("Character"), QStringLiteral("Level"), QStringLiteral("Location"),
                      QStringLiteral("Play time"), QStringLiteral("Date")},
                     this);
    saves->header()->setStretchLastSection(false);
    // Character and location share the spare width, while the other columns take just what their
    // text needs.
    saves->header()->setSectionResizeMode(kCharacterColumn, QHeaderView::Stretch);
    saves->header()->setSectionResizeMode(kLocationColumn, QHeaderView::Stretch);
    for (const int column : {kMarkColumn, kLevelColumn, kPlayTimeColumn, kDateColumn})
        saves->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    screenshot = new QLabel(this);
    screenshot->setFixedSize(kScreenshotWidth, kScreenshotHeight);
    screenshot->setAlignment(Qt::AlignCenter);
    screenshot->setStyleSheet(QStringLiteral("background: #202020; color: #c0c0c0;"));
    // Short lines, one fact each; the file's name may wrap anywhere.
    details = new QLabel(this);
    details->setWordWrap(true);
    details->setFixedWidth(kScreenshotWidth);
    details->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    details->setTextFormat(Qt::PlainText);
    plugins = new_tree({QStringLiteral("#"), QStringLiteral("Plugin"), QStringLiteral("State")}, this);
    // The plugins are there to be read, so the selection new_tree() allows is switched off again.
    plugins->setSelectionMode(QAbstractItemView::NoSelection);
    plugins->header()->setStretchLastSection(false);
    plugins->header()->setSectionResizeMode(kIndexColumn, QHeaderView::ResizeToContents);
    plugins->header()->setSectionResizeMode(kPluginColumn, QHeaderView::Stretch);
    plugins->header()->setSectionResizeMode(kStateColumn, QHeaderView::ResizeToContents);
    activate_button = new MnemonicButton(QStringLiteral("Activate this save's plugins"), QLatin1Char('A'), this);
    activate_button->setToolTip(QStringLiteral("Makes the plugins this save was made with the active ones, in its "
                                               "order where the masters allow, and switches the others off."));
    message = new FittingLabel(QString(), 2, this);

    auto *side = new QVBoxLayout;
    side->addWidget(screenshot);
    side->addWidget(details, 1);
    auto *lower = new QWidget(this);
    auto *lower_row = new QHBoxLayout(lower);
    lower_row->setContentsMargins(0, 0, 0, 0);
    lower_row->addLayout(side);
    lower_row->addWidget(plugins, 1);
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(saves);
    split->addWidget(lower);
    // Keeps the player from dragging either half down to nothing.
    split->setChildrenCollapsible(false);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    auto *button_row = new QHBoxLayout;
    button_row->addWidget(activate_button);
    button_row->addWidget(message, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(folder_label);
    layout->addWidget(split, 1);
    layout->addLayout(button_row);

    connect(saves, &QTreeWidget::currentItemChanged, this, [this] { show_selected(); });
    connect(activate_button, &QPushButton::clicked, this, &SavesTab::activate_selected);
    // Given the tab as its owner, so no pointer to it is kept. It brings about the first reading,
    // when the tab is shown.
    new RereadWhenShown(this, [this] { reload(); });
    // Puts the lower half in its "No save selected" state and disables the button until there is a
    // save to show.
    show_selected();
}

// A hidden tab only remembers the folder; the reading then waits until RereadWhenShown calls
// reload().
void SavesTab::set_game_folder(const QString &game_folder)
{
    game_folder_ = game_folder;
    if (isVisible())
        reload();
}

void SavesTab::reload()
{
    const SaveEntry *current = selected_save();
    // Copied before saves_read is cleared, because current points into that vector.
    const QString selected = current ? current->file_name : QString();
    // Both are emptied before the folder is looked for, so a failed search leaves an empty list
    // and not the previous game's saves.
    saves_read.clear();
    order = {};
    if (game_folder_.isEmpty()) {
        folder_label->setText(QStringLiteral("Saves folder: no game folder set"));
    } else if (const auto folder = find_saves_folder(game_folder_); !folder) {
        folder_label->setText(QStringLiteral("Saves folder: not found, because ") + folder.error());
    } else {
        folder_label->setText(QStringLiteral("Saves folder: ") + folder.value());
        // A failure here is not reported: the saves are still listed, with their states taken
        // against an empty order.
        if (auto plugins_now = open_game_plugins(game_folder_))
            order = std::move(plugins_now->order);
        saves_read = list_saves(folder.value());
    }
    // Has to follow the reading of order, against which save_item() takes each save's plugin
    // states.
    fill_list();
    // Looks for the file name and not the old row, since a new save shifts the rows: with one
    // added on top, the save selected in row 0 is found again in row 1.
    for (int row = 0; row < saves->topLevelItemCount(); ++row)
        if (saves->topLevelItem(row)->data(kCharacterColumn, Qt::UserRole).toString() == selected)
            saves->setCurrentItem(saves->topLevelItem(row));
    // Falls back to the first row when nothing was selected before or the selected save is gone.
    if (!saves->currentItem() && saves->topLevelItemCount() > 0)
        saves->setCurrentItem(saves->topLevelItem(0));
    // Called outright because an emptied list need not report a new current row, and order can
    // have changed while the selection stayed.
    show_selected();
}

void SavesTab::fill_list()
{
    // Keeps signals sent during the rebuild from reaching show_selected() while the rows and
    // saves_read do not match yet.
    const QSignalBlocker quiet(saves);
    saves->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(int(saves_read.size()));
    for (const SaveEntry &save : saves_read)
        items << save_item(save, order);
    saves->addTopLevelItems(items);
}

// Gives null when no row is current or the row lies outside saves_read. The cast is there because
// indexOfTopLevelItem() takes a pointer to a non-const item; the item is not changed.
const SaveEntry *SavesTab::selected_save() const
{
    const QTreeWidgetItem *item = saves ? saves->currentItem() : nullptr;
    const int row = item ? saves->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item)) : -1;
    return row >= 0 && row < int(saves_read.size()) ? &saves_read[size_t(row)] : nullptr;
}

void SavesTab::show_selected()
{
    plugins->clear();
    // Clears the last save's picture first, so it cannot stay beside the details of another save.
    screenshot->setPixmap({});
    const SaveEntry *save = selected_save();
    // Without a readable header there is no plugin list to activate.
    activate_button->setEnabled(save && save->header && !game_folder_.isEmpty());
    if (!save) {
        screenshot->setText(QStringLiteral("No save selected"));
        details->setText(saves_read.empty() ? QStringLiteral("There are no saves in this folder.") : QString());
        return;
    }
    const QString co_save = save->co_save ? QStringLiteral("NVSE co-save: present")
                                          : QStringLiteral("NVSE co-save: missing");
    if (!save->header) {
        screenshot->setText(QStringLiteral("Unreadable"));
        details->setText(QStringLiteral("%1\nUnreadable: %2\n%3").arg(save->file_name, save->unreadable, co_save));
        return;
    }
    const SaveHeader &header = *save->header;
    // Reads the picture for this one save only. A failed read or a size of zero ends in "No
    // screenshot", and no image is built from empty data.
    const auto rgb = read_save_screenshot(save->path, header);
    if (rgb && header.screenshot_size() > 0)
        screenshot->setPixmap(screenshot_pixmap(header, rgb.value()));
    else
        screenshot->setText(QStringLiteral("No screenshot"));
    QString who = header.player_name.isEmpty() ? QStringLiteral("(no name)") : header.player_name;
    if (!header.karma_title.isEmpty())
        who += QStringLiteral(", ") + header.karma_title;
    // One arg() call with all four texts replaces the markers in a single pass, so a "%2" within a
    // file name stays as it is; chained calls would fill it in.
    details->setText(QStringLiteral("%1\n%2, save %3\n%4")
                         .arg(save->file_name, who, QString::number(header.save_number), co_save));
    const auto states = save_plugin_states(header.plugins, order);
    QList<QTreeWidgetItem *> items;
    for (size_t i = 0; i < states.size(); ++i) {
        auto *item = new QTreeWidgetItem;
        // The position is shown as two hexadecimal digits, so the first plugin is 00, the eleventh
        // 0A and the 256th FF.
        item->setText(kIndexColumn, QStringLiteral("%1").arg(uint(i), 2, 16, QLatin1Char('0')).toUpper());
        item->setText(kPluginColumn, states[i].name);
        item->setToolTip(kPluginColumn, states[i].name);
        item->setText(kStateColumn, state_text(states[i].state));
        if (const QColor colour = state_colour(states[i].state); colour.isValid())
            item->setForeground(kStateColumn, colour);
        items << item;
    }
    plugins->addTopLevelItems(items);
}

// Takes the wanted plugins from the save's header, applies them to the game and reports the
// outcome in the message line and in a box.
void SavesTab::activate_selected()
{
    const SaveEntry *save = selected_save();
    if (!save || !save->header)
        return;
    // Copies, so that what follows does not depend on the entry, which the reload() further down
    // destroys.
    const QString file_name = save->file_name;
    const QStringList wanted = save->header->plugins;
    const QString title = QStringLiteral("Activate this save's plugins");
    // Opened anew instead of taken from order, so a change another program made since the last
    // reading is not overlooked. A failure to open becomes a failed outcome, and one branch
    // reports both kinds.
    auto game_plugins = open_game_plugins(game_folder_);
    const auto outcome = game_plugins ? activate_save_plugins(game_plugins.value(), wanted)
                                      : Result<ImportOutcome>(game_plugins.failure());
    if (!outcome) {
        message->setText(error_status_prefix() + outcome.error());
        critical(this, title, outcome.error());
        return;
    }
    const QString done = outcome->changed ? QStringLiteral("Status: Activated the plugins of %1").arg(file_name)
                                          : QStringLiteral("Status: The plugins of %1 are active already").arg(file_name);
    // Comes before the box, so the list behind it already shows the new states.
    reload();
    message->setText(done);
    // The box leaves out the eight characters of "Status: " and ends with a full stop: "Status:
    // Activated the plugins of A" becomes "Activated the plugins of A."
    QStringList told{done.mid(QStringLiteral("Status: ").size()) + QLatin1Char('.')};
    told << outcome->notes();
    information(this, title, told.join(QStringLiteral("\n\n")));
}

} // namespace ozmarel
