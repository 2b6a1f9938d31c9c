#pragma once

#include <QObject>

class QBoxLayout;

namespace ozmarel {

class ModManager;

// "Import Mod Organizer 2 setup…" on the Install tab: a folder asked through
// the window's prompts, the import on a thread of its own while the window
// keeps painting (and drops input), then the Success box that says which
// mods were linked and which copied, or the Error box.
class Mo2ImportAction : public QObject {
    Q_OBJECT

public:
    Mo2ImportAction(ModManager &window, QBoxLayout *row);

    // What the button does.
    void import_setup();

private:
    ModManager &window_;
};

} // namespace ozmarel
