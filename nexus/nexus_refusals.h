#pragma once

#include "nexus/nexus_http.h"

#include <QString>

namespace ozmarel {

// What the user reads when the service refuses a request, with the reason it
// gave: its status and, where it says so, when to try again.

// "429 Too Many Requests", or just the number when the reason phrase is empty.
QString status_line(const HttpAnswer &answer);

bool is_refusal(int status);

// Whether a 429 says when the rate limit resets.
bool tells_rate_limit_reset(const HttpAnswer &answer);

// 429: the rate limit was reached, and when it resets as far as the headers tell.
QString rate_limit_reached(const HttpAnswer &answer);

// 401: the API key was not accepted.
QString api_key_rejected(const HttpAnswer &answer);

// The texts above for 401 and 429; empty for other answers.
QString service_refusal(const HttpAnswer &answer);

// 403 for a download link asked for by mod ID: only premium accounts get one.
QString premium_only(const HttpAnswer &answer);

// 403 for a download link asked for with an nxm link's key.
QString link_refused(const HttpAnswer &answer);

// 410 for a download link asked for with an nxm link's key.
QString link_expired(const HttpAnswer &answer);

} // namespace ozmarel
