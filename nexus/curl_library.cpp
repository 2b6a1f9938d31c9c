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
    const bool all = resolve(library, "curl_global_init", f.global_init)
                  && resolve(library, "curl_easy_init", f.easy_init)
                  && resolve(library, "curl_easy_cleanup", f.easy_cleanup)
                  && resolve(library, "curl_easy_setopt", f.easy_setopt)
                  && resolve(library, "curl_easy_getinfo", f.easy_getinfo)
                  && resolve(library, "curl_easy_strerror", f.easy_strerror)
                  && resolve(library, "curl_multi_init", f.multi_init)
                  && resolve(library, "curl_multi_cleanup", f.multi_cleanup)
                  && resolve(library, "curl_multi_add_handle", f.multi_add_handle)
                  && resolve(library, "curl_multi_remove_handle", f.multi_remove_handle)
                  && resolve(library, "curl_multi_perform", f.multi_perform)
                  && resolve(library, "curl_multi_poll", f.multi_poll)
                  && resolve(library, "curl_multi_info_read", f.multi_info_read)
                  && resolve(library, "curl_slist_append", f.slist_append)
                  && resolve(library, "curl_slist_free_all", f.slist_free_all);
    if (!all)
        loaded.failure = QStringLiteral("libcurl could not be used (%1)").arg(library.errorString());
    else if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        loaded.failure = QStringLiteral("libcurl could not be initialised");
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
