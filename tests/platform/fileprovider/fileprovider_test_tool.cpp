// A second process for the tests:
//   fileprovider_test_tool add <identifier> <display name>
//   fileprovider_test_tool remove <identifier> <display name>   prints the kept folder or "none"
//   fileprovider_test_tool list                                  prints "<identifier>\t<display name>" lines
//   fileprovider_test_tool serve <mount root>                    runs a host until its input closes, printing
//                                                                "created <identifier>" for each extension
//                                                                object

#include "memory_tree_extension.h"
#include "platform/fileprovider/domain_registry.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/manager.h"

#include <cstdio>
#include <iostream>
#include <string>

using namespace platform::fileprovider;

namespace {

// Runs a host until standard input ends, and destroys it on return. The factory builds a fresh
// tree for the domain it is handed, holding one file, note.txt, whose contents are the domain's
// display name.
int serve(const std::string& mountRoot) {
    Host::Configuration configuration;
    configuration.mountRoot = mountRoot;
    configuration.callTimeout = std::chrono::seconds(30);
    configuration.extensionFactory = [](const Domain& domain) {
        auto tree = std::make_shared<fileprovider_test::MemoryTree>();
        tree->addFile(fileprovider_test::MemoryTree::rootKey, "note.txt", domain.displayName);
        // The flush of std::endl matters: the tests read this through a pipe, where buffered
        // output would leave the reader waiting.
        std::cout << "created " << domain.identifier.rawValue << std::endl;
        return std::make_shared<fileprovider_test::MemoryTreeExtension>(
            domain, tree, std::make_shared<fileprovider_test::CallLog>(),
            std::make_shared<fileprovider_test::Script>());
    };
    Host host(configuration);
    // Printed once the constructor has returned, so a parent that reads it knows the host is up.
    std::cout << "ready" << std::endl;
    std::string line;
    // The lines themselves are ignored. The loop ends when the last write end of the input pipe is
    // closed.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Without arguments argv[1] is null, and a std::string must not be built from a null
        // pointer.
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "add" && argc == 4) {
            Manager::addDomain(Domain{DomainIdentifier{argv[2]}, argv[3]});
            return 0;
        }
        if (command == "remove" && argc == 4) {
            auto kept = Manager::removeDomain(Domain{DomainIdentifier{argv[2]}, argv[3]},
                                              DomainRemovalMode::preserveDirtyUserData);
            std::cout << (kept ? kept->string() : "none") << std::endl;
            return 0;
        }
        if (command == "list" && argc == 2) {
            for (const auto& domain : DomainRegistry::shared().domains()) {
                std::cout << domain.identifier.rawValue << "\t" << domain.displayName << "\n";
            }
            return 0;
        }
        if (command == "serve" && argc == 3) {
            return serve(argv[2]);
        }
        // A known command with the wrong number of arguments lands here too. Exit status 2 means
        // wrong usage, 1 an exception, 0 success.
        std::cerr << "usage: fileprovider_test_tool add|remove|list|serve ...\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "fileprovider_test_tool: " << error.what() << "\n";
        return 1;
    }
}
