#pragma once

#include "conformance_backend.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace conformance {

// The conformance suite's fixture; its parameter makes the backend of each test.
class FileOperationsConformance : public ::testing::TestWithParam<BackendMaker> {
protected:
    void SetUp() override;
    void TearDown() override;

    FileOperations& files();
    // After the local changes settled: the file system and the remote drive both show `expected`.
    void expectTreesAgree(const Tree& expected);
    void writeFile(const std::string& path, std::string_view contents);
    std::string readFile(const std::string& path);

    std::unique_ptr<ConformanceBackend> backend;
};

// The errno a call failed with; 0 when it did not fail.
int errnoOf(const std::function<void()>& call);

inline std::string backendName(const ::testing::TestParamInfo<BackendMaker>& info) {
    return info.param.name;
}

} // namespace conformance
