#pragma once

#include <QPushButton>

namespace ozmarel {

// A push button whose text stays exactly as given (text() holds no "&"), yet
// shows one of its letters underlined and is pressed with Alt and that letter,
// as a mnemonic would.
class MnemonicButton : public QPushButton {
    Q_OBJECT

public:
    // key: a letter of text, matched regardless of case.
    MnemonicButton(const QString &text, QChar key, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QChar key_;
};

} // namespace ozmarel
