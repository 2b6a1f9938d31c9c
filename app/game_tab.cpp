#include "game_tab.h"

#include "fitting_label.h"
#include "reread_when_shown.h"
#include "tools_panel.h"

#include "core/result.h"
#include "game/archive_invalidation.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ozmarel {

namespace {

constexpr int kInvalidationLine = 2;
constexpr int kStartLine = 5; // FalloutNV.exe's large address awareness, where Patch goes
// A check's status and advice together; more than a long path needs at 800x600.
constexpr int kMostLinesOfALine = 8;

// Asks the desktop which program opens steam: links; none when it cannot say within two seconds.
bool desktop_handles_steam_links()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/steam")});
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0
           && !query.readAllStandardOutput().trimmed().isEmpty();
}

void show_mark(QLabel *label, Mark mark)
{
    static const char *const texts[] = {"\u2714", "\u2718", "\u2022"};
    static const char *const colours[] = {"color: #1a7f37;", "color: #c62828;", ""};
    static const char *const names[] = {"good", "bad", "note"};
    label->setText(QString::fromUtf8(texts[int(mark)]));
    label->setStyleSheet(QLatin1String(colours[int(mark)]));
    label->setAccessibleName(QLatin1String(names[int(mark)]));
}

bool has_patcher(const QString &game_folder)
{
    for (const Tool &tool : tools_in_game_folder(game_folder))
        if (tool.kind() == ToolKind::Patcher)
            return true;
    return false;
}

} // namespace

// What archive invalidation does, and the button, under its line.
QLayout *GameTab::invalidation_rows(QWidget *checks)
{
    invalidation_about = new FittingLabel(
        QStringLiteral("Archive invalidation makes the game show the loose files that mods put into Data instead "
                       "of the older copies in its own archives; Ozmarel sets it up in Fallout.ini and gives back "
                       "exactly what was there when it is turned off."),
        kMostLinesOfALine, checks);
    invalidation_button = new QPushButton(checks);
    invalidation_reason = new FittingLabel(QString(), kMostLinesOfALine, checks);
    auto *button_row = new QHBoxLayout;
    button_row->addWidget(invalidation_button, 0, Qt::AlignTop);
    button_row->addWidget(invalidation_reason, 1);
    auto *rows = new QVBoxLayout;
    rows->addWidget(invalidation_about);
    rows->addLayout(button_row);
    return rows;
}

QUrl play_link() { return QUrl(QStringLiteral("steam://rungameid/22380")); }

GameTab::GameTab(QWidget *parent) : QWidget(parent)
{
    steam_links_handled = desktop_handles_steam_links;
    open_url = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    // The checks scroll when they are more than the window has room for, and
    // each line wraps to the width there is: nothing is cut at 800x600.
    auto *checks = new QWidget;
    auto *grid = new QGridLayout(checks);
    grid->setColumnStretch(1, 1);
    const int count = report_lines(GameReport{}).size();
    tools = new ToolsPanel(checks);
    int grid_row = 0;
    for (int row = 0; row < count; ++row) {
        marks << new QLabel(checks);
        auto *line = new FittingLabel(QString(), kMostLinesOfALine, checks);
        line->keep_line_breaks(true); // the advice below the status
        lines << line;
        grid->addWidget(marks.last(), grid_row, 0, Qt::AlignTop);
        grid->addWidget(line, grid_row++, 1);
        if (row == kInvalidationLine)
            grid->addLayout(invalidation_rows(checks), grid_row++, 1);
        if (row == kStartLine)
            grid->addWidget(tools->patch_button, grid_row++, 1, Qt::AlignLeft);
    }
    grid->addWidget(tools, grid_row++, 0, 1, 2);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(checks);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    checks->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    checks_area = scroll;

    play_button = new QPushButton(QStringLiteral("Play"), this);
    play_reason = new FittingLabel(QString(), 2, this);
    auto *play_row = new QHBoxLayout;
    play_row->addWidget(play_button);
    play_row->addWidget(play_reason, 1);
    message = new FittingLabel(QString(), 3, this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(message);
    layout->addLayout(play_row);

    connect(invalidation_button, &QPushButton::clicked, this, &GameTab::toggle_invalidation);
    connect(play_button, &QPushButton::clicked, this, &GameTab::play);
    connect(tools, &ToolsPanel::game_folder_changed, this, &GameTab::reload);
    connect(tools, &ToolsPanel::running_changed, this, &GameTab::show_report);
    new RereadWhenShown(this, [this] { reload(); });
    show_report();
}

void GameTab::set_game_folder(const QString &game_folder)
{
    game_folder_ = game_folder;
    tools->set_game_folder(game_folder);
    if (isVisible())
        reload();
}

void GameTab::reload()
{
    report = read_game_report(game_folder_);
    tools->reload();
    show_report();
    const bool handled = steam_links_handled && steam_links_handled();
    play_button->setEnabled(handled);
    play_reason->setText(handled ? QString()
                                 : QStringLiteral("Play needs Steam: no program on this desktop opens steam: links."));
}

void GameTab::show_report()
{
    const QList<ReportLine> shown = report_lines(report);
    for (int row = 0; row < shown.size() && row < lines.size(); ++row) {
        show_mark(marks[row], shown[row].mark);
        const ReportLine &line = shown[row];
        lines[row]->setText(line.advice.isEmpty() ? line.text : line.text + QLatin1Char('\n') + line.advice);
    }
    const Invalidation state = report.invalidation.state;
    invalidation_button->setText(state == Invalidation::On ? QStringLiteral("Turn Archive Invalidation Off")
                                                           : QStringLiteral("Turn Archive Invalidation On"));
    // A tool running in the prefix may be writing Data: the invalidation archive waits.
    // Without Fallout.ini the button could only fail: it waits, saying why.
    const bool without_ini = !report.ini_file && state != Invalidation::On;
    invalidation_button->setEnabled(!game_folder_.isEmpty() && state != Invalidation::OnByOther && !tools->running()
                                    && !without_ini);
    invalidation_reason->setText(!game_folder_.isEmpty() && without_ini
                                     ? QStringLiteral("There is no Fallout.ini yet: start the game once from Steam, "
                                                      "then turn archive invalidation on.")
                                     : QString());
    tools->patch_button->setVisible(report.has_executable && !report.large_address_aware && tools->proton
                                    && has_patcher(game_folder_));
    invalidation_button->setToolTip(state == Invalidation::OnByOther
                                        ? QStringLiteral("Another mod manager's invalidation archive already does it.")
                                        : QString());
}

void GameTab::toggle_invalidation()
{
    const bool turning_on = report.invalidation.state != Invalidation::On;
    QString text;
    if (turning_on) {
        const auto done = turn_invalidation_on(game_folder_);
        text = !done ? error_status_prefix() + done.error()
               : done.value().isEmpty()
                   ? QStringLiteral("Status: Archive invalidation on")
                   : QStringLiteral("Status: Archive invalidation on (%1)").arg(done.value());
    } else {
        const Status done = turn_invalidation_off(game_folder_);
        text = done ? QStringLiteral("Status: Archive invalidation off") : error_status_prefix() + done.error();
    }
    reload();
    message->setText(text);
}

void GameTab::play()
{
    message->setText(open_url(play_link()) ? QStringLiteral("Status: Asked Steam to start the game")
                                           : error_status_prefix()
                                                 + QStringLiteral("The desktop could not open %1")
                                                       .arg(play_link().toString()));
}

} // namespace ozmarel
