#pragma once

#include "downloads/download_entry.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace ozmarel {

class DownloadListModel;
class DownloadQueue;
struct UserPrompts;

// The "Downloads" tab: one line per archive of the downloads list, the
// buttons (and the context menu) that act on the selected lines, the
// downloads folder, "Install when downloaded", and the totals.
class DownloadsTab : public QWidget {
    Q_OBJECT

public:
    DownloadsTab(DownloadQueue &queue, UserPrompts &prompts, QWidget *parent = nullptr);

    // Installs a downloaded line's archive; true when it was installed. The window sets it.
    std::function<bool(const DownloadEntry &entry)> install;
    // Opens a page or a folder in the desktop's program for it; tests answer it.
    std::function<bool(const QUrl &url)> open_url;

    QTableView *view = nullptr;
    QLabel *folder_label = nullptr;
    QLabel *totals = nullptr;
    QLabel *message = nullptr; // what the last action did
    QCheckBox *install_when_downloaded = nullptr;
    QPushButton *install_button = nullptr;
    QPushButton *pause_button = nullptr; // "Pause" or "Resume", after the first selected line
    QPushButton *cancel_button = nullptr;
    QPushButton *retry_button = nullptr;
    QPushButton *remove_button = nullptr;
    QPushButton *open_folder_button = nullptr;
    QPushButton *show_on_nexus_button = nullptr;
    QPushButton *open_pages_button = nullptr;
    QPushButton *change_folder_button = nullptr;

    // The selected lines' IDs, in the list's order.
    QList<quint64> selected_ids() const;
    void select_rows(const QList<int> &rows); // rows of the list, not of the sorted view

    void install_selected();
    void pause_or_resume_selected();
    void cancel_selected();
    void retry_selected();
    void remove_selected();
    void open_folder();
    void show_on_nexus();
    void open_pages();
    void change_folder();
    void show_message(const QString &text);

Q_SIGNALS:
    void status(const QString &text);

private:
    void build_buttons(class QHBoxLayout *row, class QHBoxLayout *second_row);
    void update_buttons();
    void update_totals();
    void show_menu(const QPoint &at);
    bool open(const QUrl &url);

    DownloadQueue &queue_;
    UserPrompts &prompts_;
    DownloadListModel *model_ = nullptr;
    QSortFilterProxyModel *sorted_ = nullptr;
};

} // namespace ozmarel
