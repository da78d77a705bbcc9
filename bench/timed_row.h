#pragma once

#include <cstdio>
#include <string>

// One figure of a benchmark that times a program of ours against a reference in the same run.
struct TimedRow {
    std::string name;
    double ours;
    double reference;
    std::string goal;
};

// The ratio printed is the reference's time over ours: above 1 means faster than the reference.
inline void printRow(const TimedRow& row, int nameWidth) {
    std::printf("%-*s ours %8.3f s  reference %8.3f s  ratio %5.2f  (%s)\n", nameWidth, row.name.c_str(),
                row.ours, row.reference, row.reference / row.ours, row.goal.c_str());
}
