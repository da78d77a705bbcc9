#pragma once

#include <chrono>

// How long a test waits for what it expects before it gives up. It only ends a hung test: a sanitized
// build on a machine busy with other work must never reach it, so it is never a measure of speed.
inline constexpr std::chrono::milliseconds hungTestBound = std::chrono::seconds(120);

// The bound as the milliseconds Qt's waits take.
inline constexpr int hungTestBoundMs = int(hungTestBound.count());
