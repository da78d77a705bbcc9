#pragma once

#include "platform/fileprovider/domain.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace platform::fileprovider {

// The registered domains, in the order they were added, kept in one JSON file that every process of
// the user reads and changes: changes hold the registry's lock file and replace the file atomically.
// A missing or undecodable file reads as no domains; a domain whose names could not be path components is
// left out (after a log line).
class DomainRegistry {
public:
    DomainRegistry(std::filesystem::path file, std::filesystem::path lockFile);
    // The host's registry under locations::dataFolder().
    static DomainRegistry shared();

    std::vector<Domain> domains() const;
    std::optional<Domain> domain(const DomainIdentifier& identifier) const;

    // A domain with the same identifier is replaced in place. Throws InvalidNameError (after a log
    // line) when the identifier or the display name is not a valid single path component.
    void add(const Domain& domain);
    // True when the domain was registered.
    bool remove(const DomainIdentifier& identifier);

    // Logs and refuses (InvalidNameError) a domain whose identifier or display name could not be one
    // path component.
    static void checkNames(const Domain& domain);

private:
    std::vector<Domain> read() const;
    void write(const std::vector<Domain>& domains) const;

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
};

} // namespace platform::fileprovider
