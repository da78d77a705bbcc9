// The test extension as a plug-in: each domain gets a tree with one file that names the domain. It
// declares one action.

#include "memory_tree_extension.h"
#include "platform/fileprovider/extension_entry.h"

namespace fileprovider_test {
namespace {

class PluginExtension final : public MemoryTreeExtension {
public:
    explicit PluginExtension(const Domain& domain)
        : MemoryTreeExtension(domain, seeded(domain), std::make_shared<CallLog>(),
                              std::make_shared<Script>()) {}

private:
    static std::shared_ptr<MemoryTree> seeded(const Domain& domain) {
        auto tree = std::make_shared<MemoryTree>();
        tree->addFile(MemoryTree::rootKey, "domain.txt", "served by the plug-in for " + domain.displayName);
        return tree;
    }
};

std::vector<ActionDeclaration> declaredActions() {
    return {{ActionIdentifier{"example.keep"}, "Keep"}};
}

} // namespace
} // namespace fileprovider_test

FILEPROVIDER_EXTENSION_ENTRY(fileprovider_test::PluginExtension)
FILEPROVIDER_EXTENSION_ACTIONS(fileprovider_test::declaredActions)
