/*
 * Lists files changed in the game folder and carries out what the user decides about them.
 * show_changes stores the changes and fills the tree, giving each row a combo box for its choice.
 * apply pairs the paths with their rows' choices, apply_to_all with the one shared choice, and
 * both hand the pairs to take. That groups them by choice, locks the game folder and emits applied
 * with the collected status texts.
 */
#include "changes_view.h"

#include "install/game_lock.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

namespace ozmarel {

namespace {

QString kind_text(ChangeKind kind)
{
    // Indexed by the enum's value, so the order must match ChangeKind, and a new kind needs a text
    // here.
    static const char *const texts[] = {"New", "Changed in place", "Replaced", "Deleted"};
    return QLatin1String(texts[int(kind)]);
}

} // namespace

const QStringList &take_choice_texts()
{
    // A combo box index is cast straight to TakeChoice, so reordering these texts would change
    // what a choice does.
    static const QStringList texts{QStringLiteral("Keep it in the mod that owned it"),
                                   QStringLiteral("Put it into a new mod"),
                                   QStringLiteral("Leave it in the game folder"), QStringLiteral("Undo it")};
    return texts;
}

ChangesView::ChangesView(QWidget *parent) : QWidget(parent)
{
    heading = new QLabel(this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    list = new QTreeWidget(this);
    list->setColumnCount(4);
    list->setHeaderLabels({QStringLiteral("Change"), QStringLiteral("File"), QStringLiteral("Mod"), QStringLiteral("Choice")});
    list->setRootIsDecorated(false);
    list->header()->setStretchLastSection(true);
    list->setMinimumHeight(120);
    apply_button = new QPushButton(QStringLiteral("Apply"), this);
    all_choice = new QComboBox(this);
    all_choice->addItems(take_choice_texts());
    apply_all_button = new QPushButton(QStringLiteral("Apply to All"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(apply_button);
    buttons->addStretch(1);
    buttons->addWidget(all_choice);
    buttons->addWidget(apply_all_button);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(heading);
    layout->addWidget(list);
    layout->addLayout(buttons);
    connect(apply_button, &QPushButton::clicked, this, &ChangesView::apply);
    connect(apply_all_button, &QPushButton::clicked, this, &ChangesView::apply_to_all);
    setVisible(false);
}

void ChangesView::show_changes(const QString &heading_text, const QString &tool, const std::vector<FileChange> &changes)
{
    changes_ = changes;
    tool_ = tool;
    heading->setText(heading_text);
    list->clear();
    for (const FileChange &change : changes) {
        // The fourth text stays empty because a combo box is laid over that column below.
        auto *item = new QTreeWidgetItem(list, {kind_text(change.kind), change.path, change.owner, QString()});
        auto *choice = new QComboBox(list);
        choice->addItems(take_choice_texts());
        choice->setCurrentIndex(int(default_choice(change)));
        list->setItemWidget(item, 3, choice);
    }
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
    setVisible(!changes.empty());
}

QComboBox *ChangesView::choice_box(int row) const
{
    return qobject_cast<QComboBox *>(list->itemWidget(list->topLevelItem(row), 3));
}

void ChangesView::apply()
{
    std::vector<std::pair<QString, TakeChoice>> choices;
    // The row number indexes both the tree and changes_. show_changes fills them in the same order
    // and the tree has no sorting turned on, so they stay in step.
    for (int row = 0; row < int(changes_.size()); ++row)
        choices.emplace_back(changes_[std::size_t(row)].path, TakeChoice(choice_box(row)->currentIndex()));
    take(choices);
}

void ChangesView::apply_to_all()
{
    std::vector<std::pair<QString, TakeChoice>> choices;
    for (const FileChange &change : changes_)
        choices.emplace_back(change.path, TakeChoice(all_choice->currentIndex()));
    take(choices);
}

// One take_changes per choice, the new mod's name asked once.
void ChangesView::take(const std::vector<std::pair<QString, TakeChoice>> &choices)
{
    // Paths a and c with choice 0 and b with choice 2 make two groups, {0: a, c} and {2: b}, hence
    // two take_changes calls. The map runs them in ascending order of choice.
    std::map<int, QStringList> by_choice;
    for (const auto &[path, choice] : choices)
        by_choice[int(choice)] << path;
    QString new_mod;
    if (by_choice.count(int(TakeChoice::NewMod))) {
        const QString suggested = (tool_.isEmpty() ? QStringLiteral("Game Folder Changes") : tool_) + QStringLiteral(" Output");
        // Without ask_text the suggestion becomes the name, "Game Folder Changes Output" if no
        // tool is known. Declining the question ends the whole run before anything is changed,
        // also for lines with other choices.
        const auto name = ask_text ? ask_text(QStringLiteral("New Mod"), QStringLiteral("Name of the new mod:"), suggested)
                                   : std::optional<QString>(suggested);
        if (!name)
            return;
        new_mod = *name;
    }
    TakeHooks hooks;
    hooks.confirm_delete = [this](const QStringList &paths) {
        // An unset confirm counts as yes. The question gives the full number but lists at most ten
        // paths: with 25 it says 25 and shows the first 10.
        return !confirm || confirm(QStringLiteral("Undo"), QStringLiteral("Delete %1 new file(s)?\n%2")
                                                               .arg(paths.size())
                                                               .arg(paths.mid(0, 10).join(QLatin1Char('\n'))));
    };
    // Taken after the name question, so it is not held while the user types. The result stays in
    // scope to the end of the function and so spans the calls for all groups.
    const auto lock = GameFolderLock::take(game_folder, 1000);
    if (!lock) {
        Q_EMIT applied(error_status_prefix() + lock.error());
        return;
    }
    QStringList texts;
    for (const auto &[choice, paths] : by_choice) {
        const auto done = take_changes(game_folder, records(), paths, TakeChoice(choice), new_mod, save, hooks);
        // Neither a cancelled nor a failed group stops the loop; it adds its text, and the groups
        // after it are still handled.
        if (!done && done.kind() == FailureKind::Cancelled)
            texts << QStringLiteral("Status: Undo cancelled");
        else
            texts << (done ? done.value() : error_status_prefix() + done.error());
    }
    Q_EMIT applied(texts.join(QLatin1Char('\n')));
}

} // namespace ozmarel
