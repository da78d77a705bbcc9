#pragma once

#include "testserver/exchange.h"

#include <string>
#include <string_view>

namespace testserver {

// Text made safe for element content and for quoted attribute values.
std::string htmlEscape(std::string_view text);

// A whole page in the server's own look: inline style only, nothing loaded from elsewhere. `body` is
// HTML already.
std::string htmlPage(std::string_view title, std::string_view body);

// A page that says what went wrong, in a sentence.
std::string problemPage(std::string_view title, std::string_view sentence);

// Answers a page with headers that keep it out of caches and out of other sites' frames, so that no
// page can dress the buttons of ours up as its own.
void answerHtml(Exchange& exchange, int status, const std::string& page);

} // namespace testserver
