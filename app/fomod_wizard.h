#pragma once

#include "core/result.h"
#include "install/fomod/fomod_archive.h"
#include "install/fomod/fomod_choices.h"
#include "install/fomod/fomod_conditions.h"
#include "install/fomod/fomod_selection.h"

#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QStringList>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ozmarel {

// The FOMOD installer's choices, asked before anything is written: a header
// with the mod's name, image and version; one page per visible step ("Step N
// of M") with its groups as titled boxes (radio buttons where one is taken,
// check boxes otherwise); the description and image of the selected option
// beside them, or of the one under the mouse. Next (also Return) waits until
// every group's rule holds; after the last step a summary of the choices. An
// installer of one step installs from that step as well as from the summary;
// one of more steps only from the summary. Install sits beside Next, never in
// its place, so clicking on through the pages never installs, and Next always
// leads on to the summary. With the choices of an earlier installation, the
// first page offers "Install with the previous choices". Back keeps what was
// chosen; Cancel ends with "Cancelled by user".
class FomodWizard : public QDialog {
    Q_OBJECT

public:
    // previous: the choices the mod was last installed with, offered first.
    // The installer must outlive the wizard.
    FomodWizard(const fomod::FomodInstaller &installer, const fomod::ConditionContext &context,
                const fomod::EntryReader &read, const fomod::Choices &previous = {},
                QWidget *parent = nullptr);

    // After Install, what was chosen; otherwise cancelled_by_user().
    Result<fomod::Choices> outcome() const;
    const fomod::InstallerState &state() const { return state_; }

    // The step on show (an index into the installer's steps), -1 on the summary.
    int current_step() const { return on_summary() ? -1 : step_; }
    bool on_summary() const { return step_ >= int(installer_.config.steps.size()); }
    QString current_step_name() const;
    // An option of the page on show; nullptr when there is no such one.
    QAbstractButton *option(const QString &group, const QString &plugin) const;
    // The "None" choice of a group that takes at most one.
    QAbstractButton *none_option(const QString &group) const;
    QPushButton *back_button() const { return back_; }
    QPushButton *next_button() const { return next_; }
    QPushButton *install_button() const { return install_; }
    QPushButton *cancel_button() const { return cancel_; }
    // "Install with the previous choices": shown on the first page when there are some.
    QPushButton *previous_button() const { return previous_; }
    QLabel *description_label() const { return description_; }
    QLabel *preview_label() const { return preview_; }
    QLabel *note_label() const { return note_; }
    QLabel *progress_label() const { return progress_; } // "Step N of M", or "Summary"

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct ShownGroup {
        QString name;
        std::vector<QAbstractButton *> options; // one for each plugin
        QStringList plugin_names;
        QAbstractButton *none = nullptr;
    };

    QWidget *make_header();
    void show_step(int step);
    QWidget *make_summary() const;
    void show_progress();
    QGroupBox *make_group_box(int group_index);
    static std::vector<bool> shown_checked(const fomod::GroupState &state, bool takes_one);
    void connect_options();
    void show_selected();
    void options_changed();
    void keep_page_picks();
    void update_buttons();
    void show_plugin(int group_index, int plugin_index);
    int neighbour_step(int direction) const;
    int visible_steps() const;
    bool on_first_page() const;
    void install_previous_choices();
    QPixmap image(const QString &path, const QSize &bounds);

    const fomod::FomodInstaller &installer_;
    fomod::ConditionContext context_;
    fomod::EntryReader read_;
    fomod::Picks picks_;
    fomod::InstallerState state_;
    int step_ = -1;
    std::vector<ShownGroup> shown_;
    std::pair<int, int> selected_{-1, -1}; // group and plugin described when no option is hovered
    QHash<QString, QPixmap> images_;

    QLabel *step_title_ = nullptr;
    QLabel *progress_ = nullptr;
    QScrollArea *groups_area_ = nullptr;
    QLabel *description_ = nullptr;
    QLabel *preview_ = nullptr;
    QLabel *note_ = nullptr;
    QPushButton *back_ = nullptr;
    QPushButton *next_ = nullptr;
    QPushButton *install_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *previous_ = nullptr;
    fomod::Picks remembered_;
    bool has_previous_ = false;
    bool previous_complete_ = false; // the previous choices alone satisfy every visible step
};

// Opens the wizard modally over parent: the choices made, or cancelled_by_user().
Result<fomod::Choices> ask_fomod_choices(QWidget *parent, const fomod::FomodInstaller &installer,
                                         const fomod::ConditionContext &context, const fomod::EntryReader &read,
                                         const fomod::Choices &previous);

} // namespace ozmarel
