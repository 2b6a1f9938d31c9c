#pragma once

#include <QProcess>
#include <QString>

// Starts `flock --no-fork FOLDER sleep 30` in holder: another program holding
// the folder's lock. Returns once the lock is held, that is once flock has
// taken it and become `sleep` (it takes the lock before it runs the command),
// so that a test never races the holder's start on a busy machine.
bool hold_folder(QProcess &holder, const QString &folder);
