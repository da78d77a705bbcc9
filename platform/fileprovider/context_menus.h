#pragma once

#include "platform/fileprovider/custom_action.h"

#include <filesystem>
#include <vector>

// The entries that put the extension's actions into the context menus of the common file managers, in
// the user's data folder: a Dolphin service menu (kio/servicemenus/), Nautilus scripts
// (nautilus/scripts/) and Nemo actions (nemo/actions/). Each runs the action command with the action's
// identifier and the selected paths. The titles are the declarations' own.
namespace platform::fileprovider::context_menus {

// Removes the entries an earlier call wrote (so actions no longer declared, and titles in another
// language, disappear), then writes one for each action. An action whose identifier or title could
// change what a file manager runs (control characters, a "%") is left out with a log line.
void write(const std::vector<ActionDeclaration>& actions, const std::filesystem::path& actionProgram);

} // namespace platform::fileprovider::context_menus
