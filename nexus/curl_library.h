#pragma once

#include <curl/curl.h>

#include <QString>

namespace ozmarel {

// The libcurl functions a download uses, from the library loaded the first time
// a download starts. Linked in, libcurl and the libraries it brings along would
// add about 12 ms to every start of the program and of ozmarel-bench, though
// most starts never download anything. Every function is named once, in
// this list: the table's members and their lookup both come from it.
#define OZMAREL_CURL_FUNCTIONS(X)                                                                    \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror)     \
    X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)      \
    X(multi_poll) X(multi_info_read) X(slist_append) X(slist_free_all)

struct CurlLibrary {
#define OZMAREL_CURL_MEMBER(name) decltype(&::curl_##name) name;
    OZMAREL_CURL_FUNCTIONS(OZMAREL_CURL_MEMBER)
#undef OZMAREL_CURL_MEMBER
};

// The library, loaded and initialised once for the whole process and never
// unloaded; nullptr when that failed, with why set to a reason that reads well
// after a colon.
const CurlLibrary *load_curl(QString *why);

} // namespace ozmarel
