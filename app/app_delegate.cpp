/*
 * Builds the application's model from a stored environment factory, either when launching has
 * finished or at an earlier first read.
 */
#include "app/app_delegate.h"

namespace app {

AppDelegate::AppDelegate(std::function<AppModel::Environment()> environment)
    : environment_(std::move(environment)) {}

void AppDelegate::applicationDidFinishLaunching() {
    model();
}

AppModel& AppDelegate::model() {
    if (!model_) {
        model_ = AppModel::make(environment_());
    }
    return *model_;
}

} // namespace app
