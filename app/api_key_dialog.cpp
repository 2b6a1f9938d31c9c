#include "api_key_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ozmarel {

QUrl api_key_page() { return QUrl(QStringLiteral("https://www.nexusmods.com/users/myaccount?tab=api")); }

QString key_purpose_text(KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::UpdateCheck:
        return QStringLiteral("Checking your mods for updates asks Nexus Mods about each of them, which needs your "
                              "personal API key.");
    case KeyPurpose::Identify:
        return QStringLiteral("Finding this mod on Nexus Mods needs your personal API key.");
    case KeyPurpose::Update:
        return QStringLiteral("Downloading the mod's update from Nexus Mods needs your personal API key.");
    case KeyPurpose::Download:
        break;
    }
    return QStringLiteral("Downloading this mod from Nexus Mods needs your personal API key.");
}

ApiKeyDialog::ApiKeyDialog(const KeyQuestion &question, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Nexus Mods API Key"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);

    purpose_ = new QLabel(key_purpose_text(question.purpose) + QStringLiteral(" Ozmarel sends it to Nexus Mods only."));
    purpose_->setWordWrap(true);
    layout->addWidget(purpose_);

    page_link_ = new QLabel(QStringLiteral("You find it in the API key section of your Nexus Mods account settings: "
                                           "<a href=\"%1\">open that page</a> (you may have to log in first).")
                                .arg(api_key_page().toString(QUrl::FullyEncoded).toHtmlEscaped()));
    page_link_->setToolTip(api_key_page().toDisplayString());
    page_link_->setTextFormat(Qt::RichText);
    page_link_->setWordWrap(true);
    page_link_->setOpenExternalLinks(true);
    page_link_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    layout->addWidget(page_link_);

    key_field_ = new QLineEdit;
    key_field_->setEchoMode(QLineEdit::Password);
    key_field_->setPlaceholderText(QStringLiteral("API key"));
    layout->addWidget(key_field_);

    remember_box_ = new QCheckBox(QStringLiteral("Remember in the system keyring"));
    remember_box_->setChecked(question.keyring_usable);
    remember_box_->setEnabled(question.keyring_usable);
    layout->addWidget(remember_box_);

    keyring_note_ = new QLabel;
    keyring_note_->setWordWrap(true);
    if (!question.keyring_usable) {
        keyring_note_->setText(QStringLiteral("No system keyring can be used (%1), so Ozmarel keeps the key "
                                              "only until it closes.")
                                   .arg(question.keyring_problem));
    }
    keyring_note_->setVisible(!question.keyring_usable);
    layout->addWidget(keyring_note_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);

    connect(key_field_, &QLineEdit::textChanged, this, &ApiKeyDialog::update_ok_button);
    update_ok_button();
    setMinimumWidth(480);
}

void ApiKeyDialog::update_ok_button()
{
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!key_field_->text().trimmed().isEmpty());
}

KeyAnswer ApiKeyDialog::answer() const
{
    return {key_field_->text(), remember_box_->isEnabled() && remember_box_->isChecked()};
}

std::optional<KeyAnswer> ask_for_api_key(QWidget *parent, const KeyQuestion &question)
{
    ApiKeyDialog dialog(question, parent);
    // The installation holds a wait cursor over the window; the question wants the usual one.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = dialog.exec();
    QApplication::restoreOverrideCursor();
    if (result != QDialog::Accepted)
        return std::nullopt;
    return dialog.answer();
}

} // namespace ozmarel
