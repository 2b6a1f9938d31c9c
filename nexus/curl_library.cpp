/*
 * Opens libcurl at run time and fills a table of function pointers for its callers. load() runs
 * once, for the static inside load_curl(), and its outcome is kept either way: a failed load is
 * not tried again, and later callers get the same reason.
 */
#include "nexus/curl_library.h"

#include <QLibrary>

#include <mutex>

namespace ozmarel {

namespace {

struct Loaded {
    CurlLibrary functions{};
    QString failure;
};

template <typename Function>
bool resolve(QLibrary &library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    return function != nullptr;
}

Loaded load()
{
    Loaded loaded;
    // The OpenSSL flavour's name, the one the package depends on.
    QLibrary library(QStringLiteral("curl"), 4);
    if (!library.load()) {
        loaded.failure = QStringLiteral("libcurl could not be loaded (%1)").arg(library.errorString());
        return loaded;
    }
    CurlLibrary &f = loaded.functions;
    bool all = true;
// The lookup stops at the first missing name, so errorString() still describes that one.
#define OZMAREL_CURL_RESOLVE(name) all = all && resolve(library, "curl_" #name, f.name);
    OZMAREL_CURL_FUNCTIONS(OZMAREL_CURL_RESOLVE)
#undef OZMAREL_CURL_RESOLVE
    if (!all)
        loaded.failure = QStringLiteral("libcurl could not be used (%1)").arg(library.errorString());
    else if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        loaded.failure = QStringLiteral("libcurl could not be initialised");
    // QLibrary does not unload when it goes out of scope, so the resolved pointers stay valid.
    return loaded;
}

} // namespace

const CurlLibrary *load_curl(QString *why)
{
    static const Loaded loaded = load();
    if (!loaded.failure.isEmpty()) {
        *why = loaded.failure;
        return nullptr;
    }
    return &loaded.functions;
}

} // namespace ozmarel
