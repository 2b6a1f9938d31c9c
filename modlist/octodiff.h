#pragma once

#include "core/result.h"

#include <QByteArray>

#include <functional>

class QIODevice;

namespace ozmarel {

// Octodiff's binary delta, as lists store their patches: a header with the
// SHA-1 of the file it makes, then commands that copy a range of the basis or
// add bytes of their own. Every offset and length is checked against the
// basis and the delta, and the output may not grow past the size the caller
// expects, so a hostile patch can neither read outside its input nor fill the disk.

// Where the output goes, a piece at a time.
using PatchSink = std::function<Status(const char *bytes, qint64 count)>;

// Applies delta to basis (read with seeks), writing at most max_output bytes
// to sink; fails when the delta is damaged or the result is not the one its
// header names (the basis was not the file the patch was made from).
Status apply_octodiff(QIODevice &basis, const QByteArray &delta, qint64 max_output, const PatchSink &sink);

// The same, basis and result in memory.
Result<QByteArray> apply_octodiff(const QByteArray &basis, const QByteArray &delta, qint64 max_output);

// A delta that makes target: the copies of basis blocks a test needs, data for
// the rest. Used by the tests and the benchmark; the installer never writes one.
QByteArray make_octodiff(const QByteArray &basis, const QByteArray &target);

} // namespace ozmarel
