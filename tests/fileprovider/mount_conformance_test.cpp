// The file-operation conformance suite through a FUSE mount of the replica, as any program reaches it:
// once over the tests' in-memory extension, once over the real extension talking to the fake server.

#include "conformance/file_operations_conformance.h"
#include "hosted_backends.h"

namespace extension_test {
namespace {

using conformance::FileOperationsConformance;

INSTANTIATE_TEST_SUITE_P(MountConformance, FileOperationsConformance,
                         ::testing::ValuesIn(hostedBackends(Reach::mount)), conformance::backendName);

} // namespace
} // namespace extension_test
