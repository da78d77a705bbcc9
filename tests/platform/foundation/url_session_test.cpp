#include "platform/foundation/files.h"
#include "platform/foundation/url_session.h"
#include "tests/platform/permission_bits.h"
#include "testserver/test_server.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace pf = platform::foundation;
namespace files = platform::foundation::files;
using pf::Url;
using pf::UrlError;
using pf::UrlRequest;
using Code = UrlError::Code;
using namespace std::chrono_literals;

struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;

    std::optional<std::string> header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::nullopt : std::optional(found->second);
    }
};

// An HTTP server on a loopback port that records what reaches it.
class TestServer {
public:
    explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                        std::string scheme = "http")
        : server_(std::move(server)), scheme_(std::move(scheme)) {
        // Enough threads for the kept-alive connections of many client threads.
        server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
        server_->set_keep_alive_max_count(1000);
        server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            std::lock_guard lock(mutex_);
            ++arrivals_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    ~TestServer() {
        while (thread_.joinable() && !server_->is_running()) {
            std::this_thread::yield();
        }
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Every method on `pattern`, recorded with its body before `handler` answers.
    void route(const std::string& pattern, Handler handler) {
        auto recorded = [this, handler](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(
                    {request.method, request.path, request.headers, request.body, request.remote_port});
            }
            handler(request, response);
        };
        server_->Get(pattern, recorded);
        server_->Post(pattern, recorded);
        server_->Put(pattern, recorded);
        server_->Patch(pattern, recorded);
        server_->Delete(pattern, recorded);
        server_->Options(pattern, recorded);
    }

    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    int arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    int arrivals_ = 0;
    std::vector<SeenRequest> seen_;
};

// Holds handlers until the test lets them go.
class Gate {
public:
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// Points TMPDIR at a fresh folder for the test's life.
class TemporaryFolder {
public:
    TemporaryFolder() : path_(files::makeTemporaryDirectory("url-session-test")) {
        if (const char* old = std::getenv("TMPDIR")) {
            old_ = old;
        }
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TemporaryFolder() {
        old_ ? ::setenv("TMPDIR", old_->c_str(), 1) : ::unsetenv("TMPDIR");
        fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::optional<std::string> old_;
};

std::string randomBytes(size_t size) {
    std::mt19937_64 generator(size);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = char(generator());
    }
    return bytes;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                found.push_back(entry.path());
            }
        }
    }
    return found;
}

int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::optional<Code> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const UrlError& error) {
        return error.code();
    }
    return std::nullopt;
}

const std::string blob = randomBytes(3 * 1024 * 1024 + 7);

class UrlSession : public ::testing::Test {
protected:
    UrlSession() {
        server.route("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("X-Method", request.method);
            response.set_content(request.body, "text/plain");
        });
        server.route("/status", [](const httplib::Request&, httplib::Response& response) {
            response.status = 418;
            response.set_header("X-Custom-Thing", "Value");
            response.set_header("X-Multi", "a");
            response.set_header("X-Multi", "b");
            response.set_content("short and stout", "text/plain");
        });
        server.route("/blob", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(blob, "application/octet-stream");
        });
        server.route("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such thing", "text/plain");
        });
        server.route("/store", [](const httplib::Request&, httplib::Response& response) {
            response.status = 201;
            response.set_content("stored", "text/plain");
        });
        server.route(R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_header("Location", request.get_param_value("to"));
            response.set_content("moved", "text/plain");
        });
        server.route("/stall", [this](const httplib::Request&, httplib::Response& response) {
            gate.arriveAndWait();
            response.set_content("late", "text/plain");
        });
        server.route("/trickle", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain",
                                                  [sent = 0](size_t, httplib::DataSink& sink) mutable {
                                                      if (sent == trickleChunks) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      if (sent > 0) {
                                                          std::this_thread::sleep_for(100ms);
                                                      }
                                                      ++sent;
                                                      std::string chunk(100, char('a' + sent));
                                                      return sink.write(chunk.data(), chunk.size());
                                                  });
        });
        server.start();
    }

    ~UrlSession() override { gate.open(); }

    UrlRequest request(const std::string& path, std::string method = "GET") const {
        UrlRequest request(*Url::parse(server.url(path)));
        request.method = std::move(method);
        return request;
    }

    // 30 chunks 100 ms apart: the whole answer outlasts the 2 s timeout while no gap comes near it.
    static constexpr int trickleChunks = 30;

    TemporaryFolder temporary;
    Gate gate;
    TestServer server;
    pf::UrlSession session;
};

TEST_F(UrlSession, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    struct Case {
        const char* method;
        std::optional<std::string> body;
        std::optional<std::string> contentLength;
    };
    const Case cases[] = {
        {"GET", std::nullopt, std::nullopt},
        {"POST", "{\"a\":1}", "7"},
        {"POST", std::nullopt, "0"},
        {"PUT", "bytes", "5"},
        {"PATCH", "{}", "2"},
        {"DELETE", std::nullopt, std::nullopt},
        {"OPTIONS", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        UrlRequest request = this->request("/echo", c.method);
        request.headers.set("X-Probe", "probe value");
        request.body = c.body;

        auto result = session.data(request);

        EXPECT_EQ(result.response.status, 200);
        EXPECT_EQ(result.response.url, request.url);
        EXPECT_EQ(result.response.headers.value("x-method"), c.method);
        EXPECT_EQ(result.body, c.body.value_or(""));
        SeenRequest seen = server.seen().back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.header("X-Probe"), "probe value");
        EXPECT_EQ(seen.header("Content-Length"), c.contentLength);
        EXPECT_EQ(seen.body, c.body.value_or(""));
    }
}

TEST_F(UrlSession, AnswersStatusAndHeadersWhateverTheCaseOfTheName) {
    auto result = session.data(request("/status"));
    EXPECT_EQ(result.response.status, 418);
    EXPECT_EQ(result.body, "short and stout");
    EXPECT_EQ(result.response.headers.value("x-custom-THING"), "Value");
    EXPECT_EQ(result.response.headers.value("X-MULTI"), "a, b");
    EXPECT_EQ(result.response.headers.value("content-type"), "text/plain");
    EXPECT_FALSE(result.response.headers.value("X-Absent"));
}

TEST_F(UrlSession, DownloadsIntoAPrivateFileThatGoesUnlessReleased) {
    struct Case {
        const char* path;
        long status;
        std::string contents;
        bool release;
    };
    const Case cases[] = {
        {"/blob", 200, blob, false},
        {"/blob", 200, blob, true},
        {"/missing", 404, "no such thing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.release ? " released" : " dropped"));
        fs::path file;
        fs::path kept;
        {
            auto result = session.download(request(c.path));
            file = result.file.path();
            EXPECT_EQ(result.response.status, c.status);
            EXPECT_EQ(file.parent_path().parent_path(), temporary.path());
            EXPECT_EQ(permissionBitsOf(file.parent_path()), 0700u);
            EXPECT_EQ(permissionBitsOf(file), 0600u);
            EXPECT_EQ(files::readFile(file), c.contents);
            if (c.release) {
                kept = result.file.release();
            }
        }
        EXPECT_EQ(fs::exists(file), c.release);
        if (c.release) {
            EXPECT_EQ(kept, file);
            fs::remove(kept);
        }
    }
}

TEST_F(UrlSession, DownloadFolderThatWentIsMadeAgain) {
    struct Case {
        const char* title;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"removed", [](const fs::path& folder) { fs::remove_all(folder); }},
        {"replaced by a file",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             files::atomicWrite(folder, "not a folder");
         }},
        {"replaced by a folder open to all",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::all);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::path before = session.download(request("/blob")).file.path().parent_path();
        c.damage(before);
        auto result = session.download(request("/blob"));
        EXPECT_EQ(result.response.status, 200);
        EXPECT_EQ(files::readFile(result.file.path()), blob);
        EXPECT_EQ(result.file.path().parent_path().parent_path(), temporary.path());
        EXPECT_EQ(permissionBitsOf(result.file.path().parent_path()), 0700u);
        fs::remove_all(before);
    }
    fs::path configured = temporary.path() / "configured";
    pf::UrlSession withFolder(pf::UrlSession::Configuration{.downloadFolder = configured});
    withFolder.download(request("/blob"));
    fs::remove_all(configured);
    EXPECT_EQ(withFolder.download(request("/blob")).file.path().parent_path(), configured);
}

TEST_F(UrlSession, DownloadsIntoTheConfiguredFolder) {
    fs::path folder = temporary.path() / "nested" / "downloads";
    pf::UrlSession configured(pf::UrlSession::Configuration{.downloadFolder = folder});
    auto result = configured.download(request("/blob"));
    EXPECT_EQ(result.file.path().parent_path(), folder);
    EXPECT_EQ(permissionBitsOf(folder), 0700u);
    EXPECT_EQ(files::readFile(result.file.path()), blob);

    fs::path given = temporary.path() / "given";
    files::createDirectories(given);
    auto into = configured.download(request("/blob"), given);
    EXPECT_EQ(into.file.path().parent_path(), given);
    EXPECT_EQ(permissionBitsOf(into.file.path()), 0600u);
    EXPECT_EQ(files::readFile(into.file.path()), blob);
}

TEST_F(UrlSession, UploadsAFileAsItIsRead) {
    std::string contents = randomBytes(5 * 1024 * 1024 + 3);
    fs::path file = temporary.path() / "upload.bin";
    files::atomicWrite(file, contents);
    struct Case {
        const char* path;
        const char* method;
    };
    const Case cases[] = {{"/store", "PUT"}, {"/store", "POST"}, {"/redirect/307?to=/store", "PUT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        UrlRequest request = this->request(c.path, c.method);
        request.headers.set("Content-Type", "application/octet-stream");
        request.body = "ignored";

        auto result = session.upload(request, file);

        EXPECT_EQ(result.response.status, 201);
        EXPECT_EQ(result.body, "stored");
        SeenRequest seen = server.seen().back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.header("Content-Length"), std::to_string(contents.size()));
        EXPECT_EQ(seen.header("Content-Type"), "application/octet-stream");
        EXPECT_FALSE(seen.header("Expect"));
        EXPECT_TRUE(seen.body == contents) << "the server received " << seen.body.size() << " bytes";
    }
}

TEST_F(UrlSession, UploadsARangeOfAnOpenFileAsItIsRead) {
    std::string contents = randomBytes(3 * 1024 * 1024 + 5);
    fs::path file = temporary.path() / "parts.bin";
    files::atomicWrite(file, contents);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* path;
        std::int64_t offset;
        std::int64_t length;
    } cases[] = {
        {"/store", 0, 1024 * 1024},
        {"/store", 1024 * 1024, 2 * 1024 * 1024 + 5},
        {"/store", 7, 0},
        {"/redirect/307?to=/store", 3, 2 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length) + " " + c.path);
        auto result = session.upload(request(c.path, "PUT"), pf::FileRange{fd, c.offset, c.length, file});
        EXPECT_EQ(result.response.status, 201);
        SeenRequest seen = server.seen().back();
        EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.length));
        EXPECT_TRUE(seen.body == contents.substr(size_t(c.offset), size_t(c.length)))
            << "the server received " << seen.body.size() << " bytes";
    }
    // A range past the end of the file is never sent as if it were whole.
    EXPECT_EQ(failureOf([&] {
                  session.upload(request("/store", "PUT"),
                                 pf::FileRange{fd, std::int64_t(contents.size()) - 4, 10, file});
              }),
              Code::other);
    ::close(fd);
}

TEST_F(UrlSession, UploadsBytesWithNoHeadersOfItsOwn) {
    std::string part = randomBytes(1024 * 1024 + 1);
    auto result = session.upload(request("/store", "PUT"), part);
    EXPECT_EQ(result.response.status, 201);
    SeenRequest seen = server.seen().back();
    EXPECT_TRUE(seen.body == part) << "the server received " << seen.body.size() << " bytes";
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(part.size()));
    for (const char* absent : {"Content-Type", "Authorization", "Expect", "Cookie"}) {
        EXPECT_FALSE(seen.header(absent)) << absent;
    }
}

TEST_F(UrlSession, UploadOfAFileThatCannotBeOpenedSendsNothing) {
    EXPECT_EQ(failureOf([&] { session.upload(request("/store", "PUT"), temporary.path() / "absent"); }),
              Code::other);
    EXPECT_EQ(failureOf([&] { session.upload(request("/store", "PUT"), temporary.path()); }), Code::other);
    EXPECT_EQ(server.arrivals(), 0);
}

TEST_F(UrlSession, FollowsRedirectsWithinTheOrigin) {
    struct Case {
        int status;
        const char* method;
        std::optional<std::string> body;
        const char* finalMethod;
        bool bodyKept;
    };
    const Case cases[] = {
        {302, "GET", std::nullopt, "GET", false}, {307, "POST", "payload", "POST", true},
        {308, "PUT", "payload", "PUT", true},     {303, "PUT", "payload", "GET", false},
        {301, "POST", "payload", "GET", false},   {302, "DELETE", std::nullopt, "DELETE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        UrlRequest request = this->request("/redirect/" + std::to_string(c.status) + "?to=/echo", c.method);
        request.headers.set("Authorization", "Bearer secret");
        if (c.body) {
            request.headers.set("Content-Type", "text/plain");
        }
        request.body = c.body;

        auto result = session.data(request);

        EXPECT_EQ(result.response.status, 200);
        EXPECT_EQ(result.response.url.absoluteString(), server.url("/echo"));
        EXPECT_EQ(result.body, c.bodyKept ? *c.body : "");
        SeenRequest seen = server.seen().back();
        EXPECT_EQ(seen.path, "/echo");
        EXPECT_EQ(seen.method, c.finalMethod);
        EXPECT_EQ(seen.header("Authorization"), "Bearer secret");
        EXPECT_EQ(seen.header("Content-Type").has_value(), c.bodyKept);
    }
}

TEST_F(UrlSession, HandsBackRedirectsToAnotherOriginUnfollowed) {
    TestServer other;
    other.route("/echo", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    other.start();
    std::string port = std::to_string(server.port());
    const std::string locations[] = {
        other.url("/echo"),
        "http://localhost:" + port + "/echo",
        "https://127.0.0.1:" + port + "/echo",
        "ftp://127.0.0.1:" + port + "/echo",
    };
    int sent = 0;
    for (const auto& location : locations) {
        SCOPED_TRACE(location);
        UrlRequest request = this->request("/redirect/302?to=" + pf::percent::encode(location));
        request.headers.set("Authorization", "Bearer secret");

        auto result = session.data(request);
        ++sent;

        EXPECT_EQ(result.response.status, 302);
        EXPECT_EQ(result.response.url, request.url);
        EXPECT_EQ(result.response.headers.value("Location"), location);
        EXPECT_EQ(result.body, "moved");
        EXPECT_EQ(server.arrivals(), sent);
    }
    EXPECT_EQ(other.arrivals(), 0);
}

TEST_F(UrlSession, RefusesControlCharactersInHeadersBeforeSending) {
    struct Case {
        std::string method;
        std::string name;
        std::string value;
    };
    const Case cases[] = {
        {"GET", "X-A", "a\r\nX-Injected: yes"},
        {"GET", "X-A", "a\nb"},
        {"GET", "X-A", "a\rb"},
        {"GET", "X-A", std::string("a\0b", 3)},
        {"GET", "X-A", "a\tb"},
        {"GET", "X-A", "a\x7f"},
        {"GET", "X-A\r\nX-B", "v"},
        {"GET", "X A", "v"},
        {"GET", "X:A", "v"},
        {"GET", "", "v"},
        {"GET\r\nX-Injected: yes", "X-A", "v"},
        {"GE T", "X-A", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.method + " " + c.name + ": " + c.value));
        UrlRequest request = this->request("/echo", c.method);
        request.headers.add(c.name, c.value);
        EXPECT_EQ(failureOf([&] { session.data(request); }), Code::other);
        EXPECT_EQ(failureOf([&] { session.download(request); }), Code::other);
        EXPECT_EQ(failureOf([&] { session.upload(request, std::string_view("bytes")); }), Code::other);
    }
    EXPECT_EQ(server.arrivals(), 0);
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

TEST_F(UrlSession, RefusesSchemesOtherThanHttpAndHttps) {
    std::string port = std::to_string(server.port());
    const std::string urls[] = {
        "ftp://127.0.0.1:" + port + "/echo",  "gopher://127.0.0.1:" + port + "/echo",
        "dict://127.0.0.1:" + port + "/echo", "telnet://127.0.0.1:" + port + "/",
        "ldap://127.0.0.1:" + port + "/o=x",  "smb://127.0.0.1:" + port + "/share",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        UrlRequest request(*Url::parse(url));
        EXPECT_EQ(failureOf([&] { session.data(request); }), Code::other);
        EXPECT_EQ(failureOf([&] { session.download(request); }), Code::other);
    }
    EXPECT_EQ(server.arrivals(), 0);
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

TEST_F(UrlSession, VerifiesTheServerCertificate) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    ASSERT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);
    TestServer tls(std::make_unique<httplib::SSLServer>(certificate.get(), key.get()), "https");
    tls.route("/echo", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    tls.start();

    try {
        session.data(UrlRequest(*Url::parse(tls.url("/echo"))));
        FAIL() << "a self-signed certificate was accepted";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), Code::other);
        EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    }
    EXPECT_EQ(tls.arrivals(), 0);
}

TEST_F(UrlSession, RefusedConnectionIsCannotConnectAndLeavesNoFile) {
    UrlRequest request(*Url::parse("http://127.0.0.1:" + std::to_string(closedPort()) + "/echo"));
    EXPECT_EQ(failureOf([&] { session.data(request); }), Code::cannotConnect);
    EXPECT_EQ(failureOf([&] { session.download(request); }), Code::cannotConnect);
    EXPECT_EQ(failureOf([&] { session.upload(request, std::string_view("bytes")); }), Code::cannotConnect);
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

// The calls under test, each reduced to "send this request".
const std::pair<const char*, std::function<void(pf::UrlSession&, const UrlRequest&)>> calls[] = {
    {"data", [](pf::UrlSession& session, const UrlRequest& request) { session.data(request); }},
    {"download", [](pf::UrlSession& session, const UrlRequest& request) { session.download(request); }},
    {"upload", [](pf::UrlSession& session,
                  const UrlRequest& request) { session.upload(request, std::string_view("bytes")); }},
};

TEST_F(UrlSession, SilentServerTimesOut) {
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        UrlRequest request = this->request("/stall");
        request.timeout = 1s;
        EXPECT_EQ(failureOf([&] { call(session, request); }), Code::timedOut);
    }
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

// The limit counts from the last byte that moved either way, so a body sent first never stretches it.
TEST(UrlSessionIdleLimit, EndsTheTransferWhenNoByteMovesForTheTimeout) {
    TemporaryFolder temporary;
    testserver::TestServer server;
    pf::UrlSession session;
    const std::string body = randomBytes(4 * 1024 * 1024);
    fs::path file = temporary.path() / "body.bin";
    files::atomicWrite(file, body);
    using Send = std::function<void(const UrlRequest&)>;
    struct Case {
        const char* title;
        const char* method;
        Send send;
    } cases[] = {
        {"data without a body", "GET", [&](const UrlRequest& r) { session.data(r); }},
        {"data with a body", "POST",
         [&](UrlRequest r) {
             r.body = body;
             session.data(r);
         }},
        {"a small form, as a token request sends", "POST",
         [&](UrlRequest r) {
             r.body = "client_id=desktop&grant_type=refresh_token&refresh_token=rt-1";
             session.data(r);
         }},
        {"download with a body", "POST",
         [&](UrlRequest r) {
             r.body = body;
             session.download(r);
         }},
        {"upload of bytes", "PUT", [&](const UrlRequest& r) { session.upload(r, std::string_view(body)); }},
        {"upload of a file", "PUT", [&](const UrlRequest& r) { session.upload(r, file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        server.script(c.method, "/slow", {{200, "late", {}, 4s}});
        UrlRequest request(*Url::parse(server.baseUrl() + "/slow"));
        request.method = c.method;
        request.timeout = 1s;
        EXPECT_EQ(failureOf([&] { c.send(request); }), Code::timedOut);
        server.clearScripts();
    }
}

TEST_F(UrlSession, SlowButSteadyAnswerOutlastsTheTimeout) {
    std::string expected;
    for (int i = 1; i <= trickleChunks; ++i) {
        expected += std::string(100, char('a' + i));
    }
    UrlRequest request = this->request("/trickle");
    request.timeout = 2s;

    EXPECT_EQ(session.data(request).body, expected);
    auto download = session.download(request);
    EXPECT_EQ(files::readFile(download.file.path()), expected);
}

TEST_F(UrlSession, StopRequestCancels) {
    int arrivals = 0;
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        std::stop_source stop;
        UrlRequest request = this->request("/stall");
        request.stop = stop.get_token();
        std::optional<Code> failure;
        std::thread caller([&, call = call] { failure = failureOf([&] { call(session, request); }); });
        gate.waitForArrivals(++arrivals);
        stop.request_stop();
        caller.join();
        EXPECT_EQ(failure, Code::cancelled);
    }
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

TEST_F(UrlSession, StopRequestedBeforehandSendsNothing) {
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        std::stop_source stop;
        stop.request_stop();
        UrlRequest request = this->request("/echo");
        request.stop = stop.get_token();
        EXPECT_EQ(failureOf([&] { call(session, request); }), Code::cancelled);
    }
    EXPECT_EQ(server.arrivals(), 0);
}

TEST_F(UrlSession, ServesManyThreadsAtOnce) {
    // The loopback server accepts with a backlog of 5, so more simultaneous first connections than that
    // can be reset by the kernel; four threads keep the burst within it.
    constexpr int threads = 4;
    constexpr int requestsEach = 48;
    std::vector<std::thread> callers;
    std::atomic<int> correct = 0;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < requestsEach; ++i) {
                std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
                auto result = session.upload(request("/echo", "POST"), body);
                correct += result.response.status == 200 && result.body == body;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(correct, threads * requestsEach);
}

TEST_F(UrlSession, ReusesConnectionsAcrossThreads) {
    for (int i = 0; i < 8; ++i) {
        std::thread([&] { session.data(request("/echo")); }).join();
    }
    std::set<int> ports;
    for (const auto& seen : server.seen()) {
        ports.insert(seen.remotePort);
    }
    EXPECT_EQ(ports.size(), 1u);
}

// A server that drips bytes resets the idle limit each time; the rate floor of downloads ends it all the
// same.
TEST(UrlSessionRateFloor, DrippingDownloadFailsAsStalled) {
    TemporaryFolder temporary;
    testserver::TestServer server;
    pf::UrlSession session({.downloadMinimumRate = 1024, .downloadRateWindow = 1s});
    server.scriptAlways("GET", "/drip",
                        {.body = "drip", .dripInterval = 100ms, .dripSize = 1, .endless = true});
    UrlRequest request(*Url::parse(server.baseUrl() + "/drip"));
    try {
        session.download(request);
        ADD_FAILURE() << "a dripping download ended";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), Code::timedOut);
        EXPECT_NE(std::string(error.what()).find("stalled"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

TEST(UrlSessionRateFloor, SteadyDownloadAboveTheFloorEnds) {
    TemporaryFolder temporary;
    testserver::TestServer server;
    pf::UrlSession session({.downloadMinimumRate = 1024, .downloadRateWindow = 2s});
    const std::string body = randomBytes(96 * 1024);
    server.scriptAlways("GET", "/steady", {.body = body, .dripInterval = 20ms, .dripSize = 8 * 1024});
    auto download = session.download(UrlRequest(*Url::parse(server.baseUrl() + "/steady")));
    EXPECT_EQ(files::readFile(download.file.path()), body);
}

// Bodies past their limit fail at once and leave nothing; a given Content-Length ends a body where it says.
TEST(UrlSessionBodyLimit, BoundsWhatTheServerSends) {
    TemporaryFolder temporary;
    testserver::TestServer server;
    pf::UrlSession session;
    const std::string megabyte = randomBytes(1024 * 1024);
    server.scriptAlways("GET", "/endless", {.body = megabyte, .endless = true});
    server.scriptAlways("GET", "/announced-short", {.body = "hello", .endless = true, .contentLength = 5});
    server.scriptAlways("GET", "/two-megabytes", {.body = megabyte + megabyte});
    auto at = [&](const std::string& path, bool onlyWithoutLength) {
        UrlRequest request(*Url::parse(server.baseUrl() + path));
        request.bodyLimit = 1024 * 1024 + 1;
        request.limitOnlyWithoutLength = onlyWithoutLength;
        return request;
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf([&] { call(session, at("/endless", true)); }), Code::bodyTooLarge);
        EXPECT_EQ(failureOf([&] { call(session, at("/two-megabytes", false)); }), Code::bodyTooLarge);
    }
    EXPECT_TRUE(filesIn(temporary.path()).empty());

    auto download = session.download(at("/two-megabytes", true));
    EXPECT_EQ(files::fileSize(download.file.path()), 2 * 1024 * 1024);
    // Last: what the server sends past the length may still be on its way when the next request goes out.
    EXPECT_EQ(session.data(at("/announced-short", true)).body, "hello");
}

// Whatever ended a transfer, the handle that ran it never spoils the request after it.
TEST(UrlSessionAfterAFailure, NextRequestOnTheSameSessionSucceeds) {
    TemporaryFolder temporary;
    testserver::TestServer server;
    pf::UrlSession session;
    server.scriptAlways("GET", "/fine", {200, "fine"});
    auto at = [&](const std::string& path) { return UrlRequest(*Url::parse(server.baseUrl() + path)); };
    struct Case {
        const char* title;
        std::function<std::optional<Code>()> fail;
        Code expected;
    } cases[] = {
        {"no such host",
         [&] {
             return failureOf(
                 [&] { session.data(UrlRequest(*Url::parse("http://no-such-host.invalid/x"))); });
         },
         Code::cannotConnect},
        {"refused",
         [&] {
             UrlRequest request(*Url::parse("http://127.0.0.1:" + std::to_string(closedPort()) + "/x"));
             return failureOf([&] { session.data(request); });
         },
         Code::cannotConnect},
        {"reset",
         [&] {
             // libcurl sends again once when a kept connection closes unanswered.
             server.script("GET", "/reset", {{.dropConnection = true}, {.dropConnection = true}});
             return failureOf([&] { session.data(at("/reset")); });
         },
         Code::other},
        {"timeout",
         [&] {
             server.script("GET", "/slow", {{200, "late", {}, 3s}});
             UrlRequest request = at("/slow");
             request.timeout = 1s;
             return failureOf([&] { session.data(request); });
         },
         Code::timedOut},
        {"cancelled",
         [&] {
             server.script("GET", "/held", {{200, "late", {}, 3s}});
             std::stop_source stop;
             UrlRequest request = at("/held");
             request.stop = stop.get_token();
             std::optional<Code> failure;
             std::thread caller([&] { failure = failureOf([&] { session.data(request); }); });
             while (server.requests("GET", "/held").empty()) {
                 std::this_thread::sleep_for(10ms);
             }
             stop.request_stop();
             caller.join();
             return failure;
         },
         Code::cancelled},
        {"TLS failure",
         [&] {
             UrlRequest request(*Url::parse("https://127.0.0.1:" + std::to_string(server.port()) + "/fine"));
             return failureOf([&] { session.data(request); });
         },
         Code::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.fail(), c.expected);
        try {
            auto next = session.data(at("/fine"));
            EXPECT_EQ(next.response.status, 200);
            EXPECT_EQ(next.body, "fine");
        } catch (const UrlError& error) {
            ADD_FAILURE() << "the next request failed: " << error.what();
        }
    }
}

} // namespace
