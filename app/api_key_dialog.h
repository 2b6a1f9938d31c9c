#pragma once

#include "credentials/api_key.h"

#include <QDialog>
#include <QUrl>

#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace ozmarel {

// The page of the user's Nexus Mods account that shows their personal API key.
QUrl api_key_page();

// What the key is needed for, as the dialog says it.
QString key_purpose_text(KeyPurpose purpose);

// Asks for the user's Nexus Mods API key, saying what it is needed for now and
// linking to the account page that shows it. The field hides what is typed;
// the "Remember" box is offered only when a keyring can take the key, and says
// why not when it cannot.
class ApiKeyDialog : public QDialog {
    Q_OBJECT

public:
    explicit ApiKeyDialog(const KeyQuestion &question, QWidget *parent = nullptr);

    KeyAnswer answer() const;

    QLineEdit *key_field() const { return key_field_; }
    QCheckBox *remember_box() const { return remember_box_; }
    QLabel *keyring_note() const { return keyring_note_; }
    QLabel *purpose_label() const { return purpose_; }
    QLabel *page_link() const { return page_link_; }
    QDialogButtonBox *buttons() const { return buttons_; }

private:
    void update_ok_button();

    QLineEdit *key_field_ = nullptr;
    QCheckBox *remember_box_ = nullptr;
    QLabel *keyring_note_ = nullptr;
    QLabel *purpose_ = nullptr;
    QLabel *page_link_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
};

// Opens the dialog modally over parent; nothing when it was cancelled.
std::optional<KeyAnswer> ask_for_api_key(QWidget *parent, const KeyQuestion &question);

} // namespace ozmarel
