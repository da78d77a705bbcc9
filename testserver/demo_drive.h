#pragma once

#include "testserver/fake_drive.h"

namespace testserver {

// The drive of the demo system: a property management company's files. Plain folders of text, CSV,
// HTML and PDF files; "Contracts" and "Objects", whose entries come from the business application (the
// lists are fixed, each contract and object takes documents); "Templates", fixed and read-only; and one
// signed contract that is evidence, whose deletion the server refuses. Every start makes the same
// entries with the same keys and contents, about three hundred files.
struct DemoDrive {
    static constexpr const char* contractsFolder = "Contracts";
    static constexpr const char* objectsFolder = "Objects";
    static constexpr const char* fixedFolder = "Templates";
    static constexpr const char* evidenceFile =
        "Contracts/V-2024-001 Cleaning – Nordreinigung GmbH/Signed contract 2024-01-15.pdf";
    static constexpr const char* evidenceCode = "file_is_evidence";

    // Fills a drive that holds nothing yet.
    static void seed(FakeDrive& drive);
};

} // namespace testserver
