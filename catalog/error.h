#pragma once
#include <stdexcept>
#include <string>

namespace catalog {

// The one error type of the core. Its message is Windows-1251 text, ready for the error box.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace catalog
