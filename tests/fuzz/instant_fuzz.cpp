#include "drivekit/json.h"
#include "fuzz_target.h"

// Every instant read is written as a text that reads again, to the second; nothing ever wraps.
FUZZ_TARGET(instant) {
    auto read = drivekit::Json::parseTime(input);
    if (!read) {
        return;
    }
    auto written = drivekit::Json::formatTime(*read);
    auto again = drivekit::Json::parseTime(written);
    fuzz::require(again.has_value(), "a written instant reads again");
    fuzz::require(drivekit::Json::formatTime(*again) == written,
                  "a written instant is written the same again");
    auto apart = platform::foundation::saturatingDifference(*read, *again);
    fuzz::require(apart < std::chrono::seconds(1) && apart > -std::chrono::seconds(1),
                  "writing drops less than a second");
}
