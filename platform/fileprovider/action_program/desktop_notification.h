#pragma once

#include <string>

// A message to the user on the desktop (org.freedesktop.Notifications, sent with gdbus), for a program
// that the file manager starts without a window or a terminal to speak in. False when no notification
// service took it.
bool notifyDesktop(const std::string& summary, const std::string& body);
