#include "user_prompts.h"

#include "api_key_dialog.h"
#include "fomod_wizard.h"
#include "mod_files_dialog.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace ozmarel {

namespace {

ReinstallAnswer ask_about_reinstall(QWidget *parent, const QString &name)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Install Mod"), reinstall_question(name),
                    QMessageBox::NoButton, parent);
    QPushButton *replace = box.addButton(QStringLiteral("&Replace"), QMessageBox::AcceptRole);
    QPushButton *beside = box.addButton(QStringLiteral("Install &Beside"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(replace);
    box.exec();
    if (box.clickedButton() == replace)
        return ReinstallAnswer::Replace;
    if (box.clickedButton() == beside)
        return ReinstallAnswer::Beside;
    return ReinstallAnswer::Cancel;
}

} // namespace

UserPrompts qt_dialogs()
{
    UserPrompts prompts;
    prompts.open_file = [](QWidget *parent, const QString &caption, const QString &filter, const QString &start) {
        return QFileDialog::getOpenFileName(parent, caption, start, filter);
    };
    prompts.save_file = [](QWidget *parent, const QString &caption, const QString &filter, const QString &start) {
        return QFileDialog::getSaveFileName(parent, caption, start, filter);
    };
    prompts.existing_folder = [](QWidget *parent, const QString &caption, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, caption, start);
    };
    prompts.confirm = [](QWidget *parent, const QString &title, const QString &text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    };
    prompts.information = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text);
    };
    prompts.critical = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::critical(parent, title, text);
    };
    prompts.api_key = ask_for_api_key;
    prompts.fomod_choices = ask_fomod_choices;
    prompts.table = [](QWidget *parent, const QString &title, const QStringList &columns,
                       const QList<QStringList> &rows) { ModFilesDialog(parent, title, columns, rows).exec(); };
    prompts.text = [](QWidget *parent, const QString &title, const QString &label, const QString &text) {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
        return ok ? std::optional<QString>(answer) : std::nullopt;
    };
    prompts.choose = [](QWidget *parent, const QString &title, const QString &label, const QStringList &items) {
        bool ok = false;
        const QString answer = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
        return ok ? std::optional<int>(items.indexOf(answer)) : std::nullopt;
    };
    prompts.reinstall = ask_about_reinstall;
    return prompts;
}

} // namespace ozmarel
