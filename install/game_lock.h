#pragma once

#include "core/result.h"

#include <QString>

namespace ozmarel {

// One program at a time changes a game folder: the window while one of its
// changes runs, ozmarel-bench for the whole of a command that changes it.
// The lock is flock(2) on the game folder's own descriptor, so it leaves no
// file of ours behind, and a program that dies lets go of it by itself.
// Taken again inside the process that holds it, it is simply held once more.
class GameFolderLock {
public:
    // Waits up to wait_ms for a holder to let go, then fails naming it:
    // "Another program is changing the game folder PATH: NAME (process PID)".
    static Result<GameFolderLock> take(const QString &game_folder, int wait_ms);

    GameFolderLock(GameFolderLock &&other) noexcept;
    GameFolderLock &operator=(GameFolderLock &&other) noexcept;
    GameFolderLock(const GameFolderLock &) = delete;
    GameFolderLock &operator=(const GameFolderLock &) = delete;
    ~GameFolderLock();

private:
    explicit GameFolderLock(QString key) : key_(std::move(key)) {}
    void release();

    QString key_; // the game folder, as held in this process; empty once moved from
};

// How long a command waits for another program's change to end.
constexpr int kLockWaitMs = 3000;

} // namespace ozmarel
