#pragma once

#include <curl/curl.h>

#include <QString>

namespace ozmarel {

// The libcurl functions a download uses, from the library loaded the first time
// a download starts. Linked in, libcurl and the libraries it brings along would
// add about 12 ms to every start of the program and of ozmarel-bench, though
// most starts never download anything.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, loaded and initialised once for the whole process and never
// unloaded; nullptr when that failed, with why set to a reason that reads well
// after a colon.
const CurlLibrary *load_curl(QString *why);

} // namespace ozmarel
