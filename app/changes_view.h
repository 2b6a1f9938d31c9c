#pragma once

#include "core/result.h"
#include "settings/mod_record.h"
#include "tools/tool_changes.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace ozmarel {

// "Changes made by TOOL": what a tool (or anyone) changed in the game folder
// since Ozmarel placed its files, each line with the mod that owned the file
// and a choice, preselected as the library suggests; Apply takes each line's
// choice, Apply to All one choice for every line.
class ChangesView : public QWidget {
    Q_OBJECT

public:
    explicit ChangesView(QWidget *parent = nullptr);

    // Shows changes under heading; hides the view when there are none.
    void show_changes(const QString &heading, const QString &tool, const std::vector<FileChange> &changes);
    const std::vector<FileChange> &shown() const { return changes_; }
    // The choice box of line row.
    QComboBox *choice_box(int row) const;

    QLabel *heading = nullptr;
    QTreeWidget *list = nullptr;
    QPushButton *apply_button = nullptr;
    QComboBox *all_choice = nullptr;
    QPushButton *apply_all_button = nullptr;

    // What the choices need, set by the window; tests answer the questions.
    QString game_folder;
    std::function<std::vector<ModRecord> &()> records;
    std::function<Status()> save;
    std::function<std::optional<QString>(const QString &title, const QString &label, const QString &text)> ask_text;
    std::function<bool(const QString &title, const QString &text)> confirm;

Q_SIGNALS:
    // Choices were applied (the game folder, and maybe the mod list, changed);
    // status says how each went.
    void applied(const QString &status);

public Q_SLOTS:
    void apply();
    void apply_to_all();

private:
    void take(const std::vector<std::pair<QString, TakeChoice>> &choices);

    std::vector<FileChange> changes_;
    QString tool_;
};

// The texts of the choices, in TakeChoice's order.
const QStringList &take_choice_texts();

} // namespace ozmarel
