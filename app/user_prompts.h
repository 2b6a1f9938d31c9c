#pragma once

#include "credentials/api_key.h"
#include "install/fomod_layout.h"
#include "install/installer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace ozmarel {

// Every dialog the window opens goes through here, so tests can answer them
// without a person. The defaults open the real Qt dialogs.
struct UserPrompts {
    // A file to open, the dialog opening in start_folder; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &filter, const QString &start_folder)>
        open_file;
    // A file to write, proposed as start_path; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &filter, const QString &start_path)>
        save_file;
    // An existing folder, the dialog opening in start_folder (its own choice when
    // empty); empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &start_folder)> existing_folder;
    // A Yes/No question; true only for Yes.
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> information;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> critical;
    // The Nexus Mods API key, when an installation needs one and none is known;
    // nothing when cancelled.
    std::function<std::optional<KeyAnswer>(QWidget *parent, const KeyQuestion &question)> api_key;
    // The choices of an archive's FOMOD installer (the wizard), or
    // cancelled_by_user().
    std::function<Result<fomod::Choices>(QWidget *parent, const fomod::FomodInstaller &installer,
                                         const fomod::ConditionContext &context, const fomod::EntryReader &read,
                                         const fomod::Choices &previous)>
        fomod_choices;
    // A read-only table of rows under column headings, such as a mod's files.
    std::function<void(QWidget *parent, const QString &title, const QStringList &columns,
                       const QList<QStringList> &rows)>
        table;
    // A line of text, starting from text; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &title, const QString &label,
                                         const QString &text)>
        text;
    // One of items, by its index; nothing when cancelled.
    std::function<std::optional<int>(QWidget *parent, const QString &title, const QString &label,
                                     const QStringList &items)>
        choose;
    // Whether to replace a mod that is installed already, install it again
    // beside it, or stop.
    std::function<ReinstallAnswer(QWidget *parent, const QString &name)> reinstall;
};

UserPrompts qt_dialogs();

} // namespace ozmarel
