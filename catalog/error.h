#pragma once
#include <stdexcept>
#include <string>

namespace catalog {

// The one error type of the core. Its message is catalogue text (codec.h), ready for the error
// box; read it with Message(): a name beyond the code page holds NUL bytes, where what() ends.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

} // namespace catalog
