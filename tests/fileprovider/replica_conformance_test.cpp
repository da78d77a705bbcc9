// The file-operation conformance suite against the replica in this process: once over the tests'
// in-memory extension, once over the real extension talking to the fake server.

#include "conformance/file_operations_conformance.h"
#include "hosted_backends.h"

namespace extension_test {
namespace {

using conformance::FileOperationsConformance;

INSTANTIATE_TEST_SUITE_P(ReplicaConformance, FileOperationsConformance,
                         ::testing::ValuesIn(hostedBackends(Reach::replica)), conformance::backendName);

} // namespace
} // namespace extension_test
