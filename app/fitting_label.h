#pragma once

#include <QLabel>

#include <functional>

namespace ozmarel {

// A tooltip's text as Qt shows it wrapped: rich text, its own line breaks kept.
QString wrapping_tooltip(const QString &text);

// A label for texts of any length, such as paths and status lines: it wraps
// them (at a word boundary where it can, anywhere else where it must) onto at
// most max_lines lines and elides what still does not fit, with the whole text
// in its tooltip. Its size hints stay small, so a long text never widens the
// window; text() is always the whole text.
class FittingLabel : public QLabel {
    Q_OBJECT

public:
    explicit FittingLabel(const QString &text = {}, int max_lines = 1, QWidget *parent = nullptr);

    // Keeps room for all max_lines lines even when the text needs fewer, so
    // what lies below does not move when a text comes or goes.
    void reserve_lines(bool reserve);

    // Starts a new line at each line break of the text, as between a status
    // and the advice that follows it; by default a line break is a blank.
    void keep_line_breaks(bool keep);

    // The lines shown at a width, after wrapping and eliding.
    QStringList shown_lines(int width) const;
    bool is_elided(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QStringList fit(int width, bool *elided) const;
    int lines_height(int lines) const;
    void update_tooltip();

    QStringList paragraphs() const;

    int max_lines_;
    bool reserve_ = false;
    bool keep_breaks_ = false;
};

// The status line: a FittingLabel that hands every text it is given on to
// follow, so another line (the Installed Mods tab's) always shows what the
// last action did, whichever code told it.
class StatusLine : public FittingLabel {
public:
    using FittingLabel::FittingLabel;

    // Hides QLabel::setText, which is not virtual: the window's status is
    // always set through a StatusLine pointer.
    void setText(const QString &text)
    {
        FittingLabel::setText(text);
        if (follow)
            follow(text);
    }

    std::function<void(const QString &text)> follow;
};

} // namespace ozmarel
