#pragma once

#include <cerrno>
#include <string>
#include <unistd.h>

// What the descriptor gives until its end (or an error other than an interruption).
inline std::string readToEnd(int descriptor) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        text.append(buffer, std::size_t(got > 0 ? got : 0));
    }
    return text;
}
