#pragma once

#include "core/result.h"

#include <QString>

#include <functional>

namespace ozmarel {

enum class ProgressStage {
    Download,
    Extraction,
};

// How a long step tells its caller how far it got, and learns that the user
// wants it stopped. Either may be left empty.
struct ProgressHooks {
    // item is the mod being downloaded or the member being written; total is
    // negative when it is not known.
    std::function<void(ProgressStage stage, const QString &item, qint64 done, qint64 total)> report;
    std::function<bool()> cancelled;

    void tell(ProgressStage stage, const QString &item, qint64 done, qint64 total) const
    {
        if (report)
            report(stage, item, done, total);
    }
    bool stop_requested() const { return cancelled && cancelled(); }
};


} // namespace ozmarel
