#pragma once

#include "testserver/control_file.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace testserver {

// A command the running demo did not carry out, told in a sentence for a person.
class ControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends one command over the control road (control_road.h) and answers its "data".
nlohmann::json sendControlCommand(const ControlAddress& address, const nlohmann::json& command);

} // namespace testserver
