#pragma once

#include <functional>

class QListWidget;

namespace ozmarel {

// The Installed Mods list as the window's code and tests reach it. Its first
// filling waits until the list is shown or anyone reaches it through this
// handle, whichever comes first: a start with thousands of records then
// builds no lines that nobody has looked at yet. Every way in passes through
// here, so nobody can see the list before it is full, and the window settles
// it before anything the lines are made of changes.
class ModListHandle {
public:
    // fill puts every record's line into list. The handle must outlive list.
    void attach(QListWidget *list, std::function<void()> fill);

    // Fills the list before handing it out, if that is still due.
    QListWidget *operator->() const;
    operator QListWidget *() const; // stands in for the plain pointer it replaces

    // Fills the list anew: at once once it has been filled before or is on
    // screen, else when it is first shown or reached.
    void refill();
    // Fills the list if a filling is due. Called before the records or the
    // game folder change, so the list shows what it would have shown when filled
    // at once: its lines and their marks stay as they were until the next refill.
    void settle() const;

private:
    void fill_now() const;

    QListWidget *list_ = nullptr;
    std::function<void()> fill_;
    mutable bool due_ = false;
    mutable bool filled_ = false;
};

} // namespace ozmarel
