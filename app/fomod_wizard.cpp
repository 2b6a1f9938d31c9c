#include "fomod_wizard.h"

#include "mnemonic_button.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ozmarel {

using namespace fomod;

namespace {

// A picture bigger than this is not decoded at all: its header alone could ask
// for gigabytes.
constexpr int kLargestImageSide = 8192;
const QSize kPreviewSize(320, 240);
const QSize kLogoSize(200, 100);

const char *const kGroupProperty = "fomod_group";
const char *const kPluginProperty = "fomod_plugin";

QString type_hint(PluginType type)
{
    switch (type) {
    case PluginType::Required:
        return QStringLiteral("Required: always installed");
    case PluginType::Recommended:
        return QStringLiteral("Recommended");
    case PluginType::NotUsable:
        return QStringLiteral("Not usable with the mods you have");
    case PluginType::CouldBeUsable:
        return QStringLiteral("Could be usable: a mod it needs is present but not active");
    case PluginType::Optional:
        break;
    }
    return {};
}

QPixmap decode_image(const QByteArray &bytes, const QSize &bounds)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kLargestImageSide || size.height() > kLargestImageSide)
        return {};
    if (size.width() > bounds.width() || size.height() > bounds.height())
        reader.setScaledSize(size.scaled(bounds, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

} // namespace

FomodWizard::FomodWizard(const FomodInstaller &installer, const ConditionContext &context, const EntryReader &read,
                         const Choices &previous, QWidget *parent)
    : QDialog(parent), installer_(installer), context_(context), read_(read)
{
    setWindowTitle(QStringLiteral("Install %1").arg(installer.module_name()));
    setModal(true);
    picks_ = picks_from_remembered(installer.config, previous);
    state_ = walk_installer(installer.config, picks_, context_);
    remembered_ = picks_;
    has_previous_ = !previous.empty();
    previous_complete_ = state_.complete();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(make_header());

    auto *choices = new QVBoxLayout;
    step_title_ = new QLabel;
    step_title_->setTextFormat(Qt::PlainText);
    QFont bold = step_title_->font();
    bold.setBold(true);
    step_title_->setFont(bold);
    progress_ = new QLabel;
    auto *title_row = new QHBoxLayout;
    title_row->addWidget(step_title_, 1);
    title_row->addWidget(progress_);
    groups_area_ = new QScrollArea;
    groups_area_->setWidgetResizable(true);
    choices->addLayout(title_row);
    choices->addWidget(groups_area_, 1);

    auto *about = new QVBoxLayout;
    preview_ = new QLabel;
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setMinimumSize(kPreviewSize);
    description_ = new QLabel;
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // A long description scrolls rather than stretching the dialog.
    auto *description_area = new QScrollArea;
    description_area->setWidgetResizable(true);
    description_area->setFrameShape(QFrame::NoFrame);
    description_area->setWidget(description_);
    about->addWidget(preview_);
    about->addWidget(description_area, 1);

    auto *body = new QHBoxLayout;
    body->addLayout(choices, 3);
    body->addLayout(about, 2);
    layout->addLayout(body, 1);

    note_ = new QLabel(QStringLiteral("This installer asks for a version of the game or of the mod manager. "
                                      "Ozmarel does not check versions and takes them as met."));
    note_->setWordWrap(true);
    note_->setVisible(installer.config.checks_versions);
    layout->addWidget(note_);

    back_ = new ozmarel::MnemonicButton(QStringLiteral("Back"), QLatin1Char('B'));
    next_ = new ozmarel::MnemonicButton(QStringLiteral("Next"), QLatin1Char('N'));
    install_ = new ozmarel::MnemonicButton(QStringLiteral("Install"), QLatin1Char('I'));
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    previous_ = new ozmarel::MnemonicButton(QStringLiteral("Install with the previous choices"), QLatin1Char('p'));
    previous_->setAutoDefault(false);
    previous_->setToolTip(QStringLiteral("Installs what was chosen when this mod was last installed, without going "
                                         "through the steps"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(previous_);
    buttons->addStretch(1);
    for (QPushButton *button : {back_, next_, install_, cancel_}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, [this] { show_step(neighbour_step(-1)); });
    connect(next_, &QPushButton::clicked, this, [this] {
        if (on_summary())
            return;
        keep_page_picks();
        const int next = neighbour_step(+1);
        show_step(next >= 0 ? next : int(installer_.config.steps.size()));
    });
    connect(install_, &QPushButton::clicked, this, [this] {
        keep_page_picks();
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(previous_, &QPushButton::clicked, this, &FomodWizard::install_previous_choices);

    step_ = -1;
    const int first = neighbour_step(+1);
    show_step(first >= 0 ? first : int(installer_.config.steps.size()));
    resize(860, 620);
}

QWidget *FomodWizard::make_header()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    auto *logo = new QLabel;
    const QPixmap picture = image(installer_.config.image, kLogoSize);
    logo->setPixmap(picture);
    logo->setVisible(!picture.isNull());
    row->addWidget(logo);

    auto *text = new QVBoxLayout;
    auto *title = new QLabel(installer_.module_name());
    title->setTextFormat(Qt::PlainText);
    QFont large = title->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.5);
    title->setFont(large);
    text->addWidget(title);

    const ModuleInfo &info = installer_.info;
    QStringList details;
    if (!info.version.isEmpty())
        details << QStringLiteral("Version ") + info.version.toHtmlEscaped();
    if (!info.author.isEmpty())
        details << QStringLiteral("by ") + info.author.toHtmlEscaped();
    if (info.website.startsWith(QLatin1String("https://")) || info.website.startsWith(QLatin1String("http://")))
        details << QStringLiteral("<a href=\"%1\">%1</a>").arg(info.website.toHtmlEscaped());
    auto *about = new QLabel(details.join(QStringLiteral(" · ")));
    about->setTextFormat(Qt::RichText);
    about->setOpenExternalLinks(true);
    about->setVisible(!details.isEmpty());
    text->addWidget(about);
    row->addLayout(text, 1);
    return header;
}

QString FomodWizard::current_step_name() const
{
    return current_step() < 0 ? QString() : installer_.config.steps[std::size_t(step_)].name;
}

// The nearest visible step before (-1) or after (+1) the one on show.
int FomodWizard::neighbour_step(int direction) const
{
    const int count = int(state_.steps.size());
    for (int step = step_ + direction; step >= 0 && step < count; step += direction) {
        if (state_.steps[std::size_t(step)].visible)
            return step;
    }
    return -1;
}

int FomodWizard::visible_steps() const
{
    return int(std::count_if(state_.steps.begin(), state_.steps.end(), [](const StepState &step) { return step.visible; }));
}

bool FomodWizard::on_first_page() const
{
    return !on_summary() && neighbour_step(-1) < 0;
}

// The choices as they were remembered, whatever the pages show now.
void FomodWizard::install_previous_choices()
{
    picks_ = remembered_;
    state_ = walk_installer(installer_.config, picks_, context_);
    if (!state_.complete())
        return;
    accept();
}

// step: an index into the installer's steps, or their count for the summary.
void FomodWizard::show_step(int step)
{
    step_ = step;
    shown_.clear();
    selected_ = {-1, -1};
    description_->clear();
    preview_->clear();
    if (on_summary()) {
        step_title_->setText(QStringLiteral("Your choices"));
        groups_area_->setWidget(make_summary()); // the previous page goes with it
        description_->setText(QStringLiteral("These are your choices. Install installs them; Back changes them."));
        show_progress();
        update_buttons();
        return;
    }
    step_title_->setText(installer_.config.steps[std::size_t(step)].name);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    for (std::size_t g = 0; g < installer_.config.steps[std::size_t(step)].groups.size(); ++g)
        column->addWidget(make_group_box(int(g)));
    column->addStretch(1);
    groups_area_->setWidget(page);

    connect_options();
    // Described from the start: the first selected option, else the first one.
    for (std::size_t g = 0; g < shown_.size() && selected_.first < 0; ++g) {
        for (std::size_t p = 0; p < shown_[g].options.size(); ++p) {
            if (shown_[g].options[p]->isChecked()) {
                selected_ = {int(g), int(p)};
                break;
            }
        }
    }
    if (selected_.first < 0 && !shown_.empty() && !shown_.front().options.empty())
        selected_ = {0, 0};
    show_selected();
    show_progress();
    // What the page shows is what counts from now on, also when the user goes
    // back and returns.
    options_changed();
}

void FomodWizard::show_selected()
{
    if (selected_.first >= 0)
        show_plugin(selected_.first, selected_.second);
}

// "Step N of M" among the visible steps; how many there are may change with
// the choices.
void FomodWizard::show_progress()
{
    int visible = 0;
    int at = 0;
    for (std::size_t s = 0; s < state_.steps.size(); ++s) {
        if (!state_.steps[s].visible)
            continue;
        ++visible;
        if (int(s) == step_)
            at = visible;
    }
    progress_->setText(on_summary() ? QStringLiteral("Summary") : QStringLiteral("Step %1 of %2").arg(at).arg(visible));
}

// Each visible step's groups and what is chosen in them, plainly.
QWidget *FomodWizard::make_summary() const
{
    QStringList lines;
    QString step;
    for (const GroupChoice &choice : choices_of(installer_.config, state_)) {
        if (choice.step != step) {
            step = choice.step;
            lines << (lines.isEmpty() ? QString() : QStringLiteral("\n")) + step;
        }
        const QString chosen = choice.plugins.isEmpty() ? QStringLiteral("nothing")
                                                        : choice.plugins.join(QStringLiteral(", "));
        lines << QStringLiteral("    %1: %2").arg(choice.group, chosen);
    }
    if (lines.isEmpty())
        lines << QStringLiteral("This installer offers no choices.");
    auto *page = new QLabel(lines.join(QLatin1Char('\n')));
    page->setTextFormat(Qt::PlainText);
    page->setWordWrap(true);
    page->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    page->setMargin(6);
    return page;
}

QGroupBox *FomodWizard::make_group_box(int group_index)
{
    const Group &group = installer_.config.steps[std::size_t(step_)].groups[std::size_t(group_index)];
    const GroupState &state = state_.steps[std::size_t(step_)].groups[std::size_t(group_index)];
    const bool takes_one = group.type == GroupType::SelectExactlyOne || group.type == GroupType::SelectAtMostOne;
    const bool has_required = std::any_of(state.plugins.begin(), state.plugins.end(), [](const PluginState &plugin) {
        return plugin.type == PluginType::Required;
    });
    const std::vector<bool> checked = shown_checked(state, takes_one);

    auto *box = new QGroupBox(QStringLiteral("%1 (%2)").arg(group.name, group_rule_text(group.type))
                                  .replace(QLatin1Char('&'), QLatin1String("&&")));
    auto *column = new QVBoxLayout(box);
    QButtonGroup *exclusive = takes_one ? new QButtonGroup(box) : nullptr;
    ShownGroup shown;
    shown.name = group.name;
    for (std::size_t p = 0; p < group.plugins.size(); ++p) {
        const PluginType type = state.plugins[p].type;
        // "&" would mark a shortcut key rather than show.
        const QString label = QString(group.plugins[p].name).replace(QLatin1Char('&'), QLatin1String("&&"));
        QAbstractButton *option = takes_one ? static_cast<QAbstractButton *>(new QRadioButton(label))
                                            : new QCheckBox(label);
        if (exclusive)
            exclusive->addButton(option);
        option->setChecked(checked[p]);
        // Locked: Required ones stay checked, and in a group that takes one
        // they leave no other choice; NotUsable ones stay unchecked.
        const bool locked = type == PluginType::Required || type == PluginType::NotUsable
                            || group.type == GroupType::SelectAll || (takes_one && has_required);
        option->setEnabled(!locked);
        option->setToolTip(type_hint(type));
        option->setProperty(kGroupProperty, group_index);
        option->setProperty(kPluginProperty, int(p));
        option->installEventFilter(this);
        column->addWidget(option);
        shown.options.push_back(option);
        shown.plugin_names << group.plugins[p].name;
    }
    if (group.type == GroupType::SelectAtMostOne) {
        shown.none = new QRadioButton(QStringLiteral("None"));
        exclusive->addButton(shown.none);
        shown.none->setChecked(std::find(checked.begin(), checked.end(), true) == checked.end());
        shown.none->setEnabled(!has_required);
        column->addWidget(shown.none);
    }
    shown_.push_back(shown);
    return box;
}

// What a group shows checked: its selection, but in a group that takes one
// only one, the Required one first.
std::vector<bool> FomodWizard::shown_checked(const GroupState &state, bool takes_one)
{
    std::vector<bool> checked;
    for (const PluginState &plugin : state.plugins)
        checked.push_back(plugin.selected);
    if (!takes_one)
        return checked;
    auto chosen = std::find_if(state.plugins.begin(), state.plugins.end(),
                               [](const PluginState &plugin) { return plugin.type == PluginType::Required; });
    if (chosen == state.plugins.end())
        chosen = std::find_if(state.plugins.begin(), state.plugins.end(),
                              [](const PluginState &plugin) { return plugin.selected; });
    std::fill(checked.begin(), checked.end(), false);
    if (chosen != state.plugins.end())
        checked[std::size_t(chosen - state.plugins.begin())] = true;
    return checked;
}

// Connected only once the page stands, so building it reports nothing.
void FomodWizard::connect_options()
{
    for (std::size_t g = 0; g < shown_.size(); ++g) {
        for (std::size_t p = 0; p < shown_[g].options.size(); ++p) {
            connect(shown_[g].options[p], &QAbstractButton::toggled, this, [this, g, p](bool on) {
                options_changed();
                if (on) {
                    selected_ = {int(g), int(p)};
                    show_selected();
                }
            });
        }
        if (shown_[g].none)
            connect(shown_[g].none, &QAbstractButton::toggled, this, [this] { options_changed(); });
    }
}

void FomodWizard::keep_page_picks()
{
    for (std::size_t g = 0; g < shown_.size(); ++g) {
        std::vector<bool> picked;
        for (QAbstractButton *option : shown_[g].options)
            picked.push_back(option->isChecked());
        picks_[{step_, int(g)}] = picked;
    }
}

// Types on this page depend only on earlier steps, so the page stays as it is;
// what follows it may change.
void FomodWizard::options_changed()
{
    keep_page_picks();
    state_ = walk_installer(installer_.config, picks_, context_);
    update_buttons();
}

// Every button keeps its place; only the summary enables Install, and there
// Return (Next's key) does nothing.
void FomodWizard::update_buttons()
{
    bool page_holds = true;
    if (!on_summary()) {
        for (const GroupState &group : state_.steps[std::size_t(step_)].groups)
            page_holds = page_holds && group.rule_holds;
    }
    const bool has_steps = std::any_of(state_.steps.begin(), state_.steps.end(),
                                       [](const StepState &step) { return step.visible; });
    back_->setEnabled(neighbour_step(-1) >= 0);
    next_->setVisible(has_steps);
    next_->setEnabled(!on_summary() && page_holds);
    next_->setDefault(!on_summary());
    // A single step is the whole installer: it installs from there too.
    const bool only_step = !on_summary() && visible_steps() == 1;
    install_->setEnabled((on_summary() || (only_step && page_holds)) && state_.complete());
    previous_->setVisible(has_previous_ && has_steps && on_first_page());
    previous_->setEnabled(previous_complete_);
    if (!previous_complete_)
        previous_->setToolTip(QStringLiteral("The previous choices do not answer every step of this installer: go "
                                             "through the steps"));
    show_progress();
}

void FomodWizard::show_plugin(int group_index, int plugin_index)
{
    const Plugin &plugin =
        installer_.config.steps[std::size_t(step_)].groups[std::size_t(group_index)].plugins[std::size_t(plugin_index)];
    description_->setText(plugin.description.isEmpty() ? plugin.name : plugin.description);
    preview_->setPixmap(image(plugin.image, kPreviewSize));
}

// The option under the mouse, or with the keyboard's focus, is described while
// it is; then the selected one again.
bool FomodWizard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->property(kGroupProperty).isValid()) {
        const auto type = event->type();
        if (type == QEvent::Enter || type == QEvent::FocusIn)
            show_plugin(watched->property(kGroupProperty).toInt(), watched->property(kPluginProperty).toInt());
        else if (type == QEvent::Leave)
            show_selected();
    }
    return QDialog::eventFilter(watched, event);
}

// Read from the archive once, at most kMaxImageBytes of it; an image that
// cannot be had shows as none.
QPixmap FomodWizard::image(const QString &path, const QSize &bounds)
{
    if (path.isEmpty())
        return {};
    const QString key = path + QLatin1Char('@') + QString::number(bounds.width());
    const auto known = images_.constFind(key);
    if (known != images_.constEnd())
        return *known;
    const auto bytes = read_installer_image(installer_, read_, path);
    const QPixmap picture = bytes ? decode_image(bytes.value(), bounds) : QPixmap();
    images_.insert(key, picture);
    return picture;
}

QAbstractButton *FomodWizard::option(const QString &group, const QString &plugin) const
{
    for (const ShownGroup &shown : shown_) {
        if (shown.name != group)
            continue;
        const int index = shown.plugin_names.indexOf(plugin);
        if (index >= 0)
            return shown.options[std::size_t(index)];
    }
    return nullptr;
}

QAbstractButton *FomodWizard::none_option(const QString &group) const
{
    for (const ShownGroup &shown : shown_) {
        if (shown.name == group)
            return shown.none;
    }
    return nullptr;
}

Result<Choices> FomodWizard::outcome() const
{
    if (result() != QDialog::Accepted)
        return cancelled_by_user();
    return choices_of(installer_.config, state_);
}

Result<Choices> ask_fomod_choices(QWidget *parent, const FomodInstaller &installer,
                                           const ConditionContext &context, const EntryReader &read,
                                           const Choices &previous)
{
    FomodWizard wizard(installer, context, read, previous, parent);
    // An installation holds a wait cursor over the window; the wizard wants the usual one.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    wizard.exec();
    QApplication::restoreOverrideCursor();
    return wizard.outcome();
}

} // namespace ozmarel
