#include "platform/foundation/byte_counting.h"
#include "platform/foundation/files.h"
#include "platform/foundation/url_session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace {

namespace pf = platform::foundation;
using pf::Progress;
using pf::Url;
using pf::UrlRequest;

constexpr std::size_t fileBytes = 300000;

// A loopback server with a file to download, a small JSON answer, and a place to upload to that answers
// with an empty body.
class FileServer {
public:
    FileServer() {
        server_.Get("/file", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(fileBytes, 'f'), "application/octet-stream");
        });
        server_.Get("/json", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"data":{}})", "application/json");
        });
        server_.Put("/upload",
                    [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FileServer() {
        server_.stop();
        thread_.join();
    }

    UrlRequest request(const std::string& path, const std::string& method = "GET") const {
        UrlRequest request(*Url::parse("http://127.0.0.1:" + std::to_string(port_) + path));
        request.method = method;
        return request;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class ByteCounting : public ::testing::Test {
protected:
    ByteCounting() {
        folder = pf::files::makeTemporaryDirectory("byte-counting");
        upload = folder / "upload.bin";
        pf::files::atomicWrite(upload, std::string(5000, 'u'));
    }
    ~ByteCounting() override { std::filesystem::remove_all(folder); }

    void downloadFile() { session.download(server.request("/file"), folder); }
    void uploadFile() { session.upload(server.request("/upload", "PUT"), upload); }

    FileServer server;
    pf::UrlSession session;
    std::filesystem::path folder;
    std::filesystem::path upload;
};

TEST_F(ByteCounting, CountsTheFilesThisThreadMovesAndNothingElse) {
    auto bytes = std::make_shared<Progress>();
    {
        pf::ByteCounting counting(bytes);
        session.data(server.request("/json"));
        EXPECT_EQ(bytes->totalUnitCount(), 0) << "an answer kept in memory is no file";

        downloadFile();
        EXPECT_EQ(bytes->totalUnitCount(), std::int64_t(fileBytes));
        EXPECT_EQ(bytes->completedUnitCount(), std::int64_t(fileBytes));

        uploadFile();
        EXPECT_EQ(bytes->totalUnitCount(), std::int64_t(fileBytes + 5000));
        EXPECT_EQ(bytes->completedUnitCount(), std::int64_t(fileBytes + 5000));

        std::thread other([&] { downloadFile(); });
        other.join();
        EXPECT_EQ(bytes->completedUnitCount(), std::int64_t(fileBytes + 5000)) << "another thread counted";
    }
    downloadFile();
    EXPECT_EQ(bytes->completedUnitCount(), std::int64_t(fileBytes + 5000)) << "counted after the scope";
}

TEST_F(ByteCounting, TheCallerMayExpectMoreAndTheInnermostScopeCounts) {
    auto outer = std::make_shared<Progress>();
    auto inner = std::make_shared<Progress>();
    pf::ByteCounting outerCounting(outer);
    pf::ByteCounting::expect(4 * 5000);
    uploadFile();
    EXPECT_EQ(outer->totalUnitCount(), 4 * 5000);
    EXPECT_EQ(outer->completedUnitCount(), 5000);
    EXPECT_FALSE(outer->isFinished());
    {
        pf::ByteCounting innerCounting(inner);
        uploadFile();
    }
    EXPECT_EQ(inner->completedUnitCount(), 5000);
    EXPECT_EQ(outer->completedUnitCount(), 5000);
    uploadFile();
    EXPECT_EQ(outer->completedUnitCount(), 2 * 5000);
}

} // namespace
