#pragma once

#include "app/app_model.h"

#include <functional>
#include <memory>

namespace app {

// Makes the application's one model when the application has finished launching, so that its timers,
// network watch and first update check begin before the menu is first opened; the views read the same
// model. Lives as long as the process.
class AppDelegate {
public:
    explicit AppDelegate(
        std::function<AppModel::Environment()> environment = AppModel::Environment::standard);

    void applicationDidFinishLaunching();
    // Made on the first read and kept.
    AppModel& model();

private:
    std::function<AppModel::Environment()> environment_;
    std::shared_ptr<AppModel> model_;
};

} // namespace app
