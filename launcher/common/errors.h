// Coded errors: a code "E-XXX-nn" and a French message for the player.
#pragma once

#include <stdexcept>
#include <string>

namespace novrel {

class CodedError : public std::runtime_error {
public:
    // what() carries the message followed by the code in parentheses, as in "Disque plein.
    // (E-DISK-02)"; code() and message() give the two apart.
    CodedError(std::string code, std::string message)
        : std::runtime_error(message + " (" + code + ")"), code_(std::move(code)), message_(std::move(message)) {}

    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::string code_;
    std::string message_;
};

// The subclasses add no state; they let callers catch authentication, install and update failures
// separately.
class AuthError : public CodedError {
public:
    using CodedError::CodedError;
};

class InstallError : public CodedError {
public:
    using CodedError::CodedError;
};

class UpdateError : public CodedError {
public:
    using CodedError::CodedError;
};

}  // namespace novrel
