#pragma once
// The status page's style sheet and script, served inside the page itself: the box often has no
// way to the internet, so nothing is fetched from elsewhere.
namespace http {

extern const char *const kPageStyle;
extern const char *const kPageScript;

} // namespace http
