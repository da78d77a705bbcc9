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
                keepFastest(seconds, run.run_name.function_name,
                            run.real_accumulated_time / double(run.iterations));
                keepFastest(cpuSeconds, run.run_name.function_name,
                            run.cpu_accumulated_time / double(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration by benchmark name: as the clock on the wall counts them, and as the benchmark's
    // own thread spent them on a processor (what the thread cost, however busy the machine).
    std::map<std::string, double> seconds;
    std::map<std::string, double> cpuSeconds;

private:
    static void keepFastest(std::map<std::string, double>& fastest, const std::string& name,
                            double perIteration) {
        auto [known, added] = fastest.emplace(name, perIteration);
        if (!added) {
            known->second = std::min(known->second, perIteration);
        }
    }
};
