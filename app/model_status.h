#pragma once

namespace app {

// What the model's status line says, as a value; its sentence is made only when it is shown.
enum class ModelStatus { notSignedIn, upToDate, syncing, signInEnded, updateRequired };

} // namespace app
