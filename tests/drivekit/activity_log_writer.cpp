// Helper for the two-process test of the activity log: waits until its standard input closes, so that
// both writers start together, then appends `count` entries with distinct keys and records its domain's
// health after each one, alternating problem and OK so that every health record changes the file.

#include "drivekit/activity_log.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: activity_log_writer <directory> <domain id> <count>\n");
        return 2;
    }
    drivekit::ActivityLog log(argv[1]);
    std::string domainId = argv[2];
    int count = std::stoi(argv[3]);

    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }

    auto start = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
        auto at = start + std::chrono::seconds(i);
        drivekit::ActivityEntry entry(platform::foundation::Uuid::random(), domainId,
                                      domainId + "-" + std::to_string(i), "File " + std::to_string(i),
                                      drivekit::ActivityEntry::Kind::uploaded, at, std::nullopt,
                                      std::nullopt);
        log.append(entry);
        if (i % 2 == 0) {
            log.recordProblem(domainId, drivekit::ProviderHealth::Problem::unreachable, at);
        } else {
            log.recordOk(domainId, at);
        }
    }
    return 0;
}
