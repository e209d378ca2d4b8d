// Failures of the game-installation component. The launcher turns
// VersionNotFoundError into its own "version not found" code and every other
// Error into a generic installation failure named by kind().
#pragma once

#include <stdexcept>
#include <string>

namespace gameinstall {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // Short English name of the kind of failure, for the player's message.
    virtual const char* kind() const noexcept { return "InstallationError"; }
};

// The manifest does not list the version, or its metadata is not installed.
class VersionNotFoundError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "VersionNotFound"; }
};

// Metadata that cannot be used as it is: bad JSON, a missing field, an asset
// hash that is not 40 hex digits, a broken Maven coordinate.
class InvalidMetadataError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "InvalidMetadata"; }
};

// A path from metadata or an archive that would land outside its folder
// (absolute, "..", a link leaving the runtime, a symlink entry in a zip).
class UnsafePathError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "UnsafePath"; }
};

// Content that does not match its published SHA-1 or size.
class ChecksumError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ChecksumMismatch"; }
};

// A file could not be fetched (what the injected fetcher threw is kept in
// the text), or written, or an archive could not be read.
class DownloadError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "DownloadFailed"; }
};

}  // namespace gameinstall
