#pragma once

#include "app/model_status.h"

#include <string>

// The sentences the application model sets itself, in the language the user prefers at that moment.
namespace app::modelTexts {

// The status sentence.
std::string statusText(ModelStatus status);
std::string upToDate();
std::string notSignedIn();
std::string syncing();
std::string signInEnded();
// Also the problem of a first sign-in that this version is too old for.
std::string updateRequired();

// The problem of a failed sign-in.
std::string noContainer();
std::string driveDisabled();
std::string signInDeclined();
std::string notAnAddress();
std::string noSystemFound();
std::string driveNotSetUp();

} // namespace app::modelTexts
