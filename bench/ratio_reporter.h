#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

// Keeps each benchmark's fastest time per iteration, the one least disturbed by other work, so that a
// benchmark can print its ratio to a reference measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                double perIteration = run.real_accumulated_time / double(run.iterations);
                auto [known, added] = seconds.emplace(run.run_name.function_name, perIteration);
                if (!added) {
                    known->second = std::min(known->second, perIteration);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration by benchmark name.
    std::map<std::string, double> seconds;
};
