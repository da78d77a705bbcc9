#include "testserver/test_server.h"

#include "testserver/answer_script.h"
#include "testserver/chunked_uploads.h"
#include "testserver/connection_drop.h"
#include "testserver/content_store.h"
#include "testserver/control_road.h"
#include "testserver/discovery_config.h"
#include "testserver/exchange.h"
#include "testserver/fake_drive.h"
#include "testserver/item_pages.h"
#include "testserver/oauth_server.h"
#include "testserver/request_log.h"
#include "testserver/router.h"
#include "testserver/sync_routes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <httplib.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string_view>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace testserver {

namespace {

// Each open connection holds a thread while it waits for its next request.
constexpr size_t serverThreads = 64;
constexpr size_t requestsPerConnection = 1000;
constexpr const char* syncPrefix = "/api/sync/";
constexpr const char* anyPath = "[\\s\\S]*";

// Starts a thread with SIGPIPE blocked, so that writing to a connection the peer (or a scripted drop)
// has closed fails with EPIPE instead of ending the process. Threads it starts inherit the mask.
std::thread startWithoutSigpipe(std::function<void()> body) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

} // namespace

struct TestServer::Impl {
    httplib::Server http;
    std::thread listener;
    std::atomic<bool> listenerEnded{false};
    int port = 0;
    int listeningSocket = -1;

    AnswerScript scripts;
    RequestLog log;
    Router router;
    ContentStore store;
    FakeDrive drive{store};
    ChunkedUploads uploads{drive, store};
    std::unique_ptr<SyncRoutes> syncRoutes;
    ItemPages itemPages{drive};
    std::atomic<bool> answering{true};

    mutable std::mutex tokensMutex;
    std::set<std::string> tokens;

    DiscoveryConfig discovery;
    OAuthServer oauth{[this](const std::string& token) {
        std::lock_guard lock(tokensMutex);
        tokens.insert(token);
    }};
    ControlRoad control{drive,
                        {.revokeTokens = [this] { revokeAllTokens(); },
                         .setAnswering = [this](bool answer) { answering = answer; }}};

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

    // Peer ports of connections between taking in a request and having written its answer.
    std::mutex busyMutex;
    std::set<int> busyPeers;

    explicit Impl(int requestedPort);
    ~Impl();

    void serve(const httplib::Request& request, httplib::Response& response,
               const httplib::ContentReader* reader);
    void play(Exchange& exchange, const ScriptedAnswer& answer);
    // Answers false once the client is gone or the server stops.
    bool writeFaultily(const ScriptedAnswer& answer, httplib::DataSink& sink);
    bool authorized(const RecordedRequest& request) const;
    void revokeAllTokens();
    void answerNormally(Exchange& exchange);
    // True when the server is stopping.
    bool waitUnlessStopping(std::chrono::milliseconds delay);
    void markBusy(int peerPort, bool busy);
    void dropIdleConnections();
};

TestServer::Impl::Impl(int requestedPort) {
    http.new_task_queue = [] { return new httplib::ThreadPool(serverThreads); };
    http.set_payload_max_length(std::numeric_limits<size_t>::max());
    http.set_keep_alive_max_count(requestsPerConnection);
    // A client on a busy machine may take a while to read a long answer; httplib's 5 s would cut it.
    http.set_write_timeout(std::chrono::seconds(60));
    // httplib writes an answer's head and its body separately: with Nagle's algorithm the body of every
    // answer on a kept connection would wait for the client's delayed acknowledgement of the head.
    http.set_tcp_nodelay(true);
    // httplib logs a request once its answer is written.
    http.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        markBusy(request.remote_port, false);
    });
    auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response, nullptr);
    };
    auto streamed = [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) { serve(request, response, &reader); };
    http.Get(anyPath, plain);
    http.Post(anyPath, plain);
    http.Post(anyPath, streamed);
    http.Put(anyPath, plain);
    http.Put(anyPath, streamed);
    http.Patch(anyPath, plain);
    http.Patch(anyPath, streamed);
    http.Delete(anyPath, plain);
    http.Delete(anyPath, streamed);

    http.set_socket_options([this](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listeningSocket = fd;
    });
    if (requestedPort == 0) {
        port = http.bind_to_any_port("127.0.0.1");
    } else if (http.bind_to_port("127.0.0.1", requestedPort)) {
        port = requestedPort;
    }
    if (port <= 0) {
        throw std::system_error(errno, std::generic_category(), "the test server cannot listen");
    }
    // httplib listens with a backlog of 5; tests that open more connections at once would see some
    // of them wait for a SYN retry.
    ::listen(listeningSocket, SOMAXCONN);
    syncRoutes =
        std::make_unique<SyncRoutes>(drive, uploads, store, "http://127.0.0.1:" + std::to_string(port));
    syncRoutes->install(router);
    discovery.install(router, "http://127.0.0.1:" + std::to_string(port));
    oauth.install(router, DiscoveryConfig::clientId);
    itemPages.install(router);
    control.install(router);
    listener = startWithoutSigpipe([this] {
        http.listen_after_bind();
        listenerEnded = true;
    });
    // stop() does nothing until the server runs, so the destructor must not race its start.
    while (!http.is_running() && !listenerEnded) {
        std::this_thread::yield();
    }
}

TestServer::Impl::~Impl() {
    {
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopSignal.notify_all();
    http.stop();
    // A thread waiting for a connection's next request would wait out httplib's keep-alive time, so
    // idle connections are ended; busy ones first finish writing their answer.
    while (!listenerEnded) {
        dropIdleConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    listener.join();
}

void TestServer::Impl::markBusy(int peerPort, bool busy) {
    std::lock_guard lock(busyMutex);
    if (busy) {
        busyPeers.insert(peerPort);
    } else {
        busyPeers.erase(peerPort);
    }
}

void TestServer::Impl::dropIdleConnections() {
    std::set<int> busy;
    {
        std::lock_guard lock(busyMutex);
        busy = busyPeers;
    }
    dropConnectionsExcept(port, busy);
}

bool TestServer::Impl::waitUnlessStopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(stopMutex);
    return stopSignal.wait_for(lock, delay, [this] { return stopping; });
}

bool TestServer::Impl::authorized(const RecordedRequest& request) const {
    if (!request.path.starts_with(syncPrefix)) {
        return true;
    }
    auto header = request.header("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    if (!header || !header->starts_with(scheme)) {
        return false;
    }
    std::lock_guard lock(tokensMutex);
    return tokens.contains(header->substr(scheme.size()));
}

void TestServer::Impl::revokeAllTokens() {
    {
        std::lock_guard lock(tokensMutex);
        tokens.clear();
    }
    oauth.revokeAllRefreshTokens();
}

void TestServer::Impl::play(Exchange& exchange, const ScriptedAnswer& answer) {
    if (!answer.dropConnection) {
        exchange.drainBody();
    }
    log.append(exchange.takeRecord());
    waitUnlessStopping(answer.delay);
    if (answer.dropConnection) {
        dropConnection(exchange.localPort(), exchange.remotePort());
        return;
    }
    if (answer.streams()) {
        exchange.answerWritten(
            answer.status, answer.headers, answer.contentLength,
            [this, answer](httplib::DataSink& sink) { return writeFaultily(answer, sink); });
        return;
    }
    exchange.answer(answer.status, answer.body, answer.headers);
}

bool TestServer::Impl::writeFaultily(const ScriptedAnswer& answer, httplib::DataSink& sink) {
    std::string_view body = answer.body;
    do {
        for (std::size_t sent = 0; sent < body.size();) {
            std::size_t piece =
                answer.dripInterval.count() > 0 ? std::max<std::size_t>(answer.dripSize, 1) : body.size();
            piece = std::min(piece, body.size() - sent);
            if (!sink.is_writable() || !sink.write(body.data() + sent, piece)) {
                return false;
            }
            sent += piece;
            if (answer.dripInterval.count() > 0) {
                waitUnlessStopping(answer.dripInterval);
            }
            std::lock_guard lock(stopMutex);
            if (stopping) {
                return false;
            }
        }
    } while (answer.endless && !body.empty());
    return true;
}

void TestServer::Impl::answerNormally(Exchange& exchange) {
    try {
        if (!authorized(exchange.record())) {
            throw Refusal(401, "unauthenticated", "The access token is not accepted.");
        }
        router.dispatch(exchange);
        exchange.drainBody();
    } catch (const Refusal& refusal) {
        exchange.drainBody();
        exchange.answerRefusal(refusal);
    } catch (const nlohmann::json::exception& error) {
        exchange.drainBody();
        exchange.answerRefusal(Refusal(400, "invalid_request", error.what()));
    } catch (const BodyReadError&) {
        throw;
    } catch (const std::exception& error) {
        exchange.drainBody();
        exchange.answerRefusal(Refusal(500, "server_error", error.what()));
    }
}

void TestServer::Impl::serve(const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader* reader) {
    markBusy(request.remote_port, true);
    Exchange exchange(request, response, reader);
    try {
        if (!answering && exchange.record().path != ControlRoad::path) {
            play(exchange, ScriptedAnswer{.dropConnection = true});
            return;
        }
        if (auto answer = scripts.next(exchange.record().method, exchange.record().path)) {
            play(exchange, *answer);
            return;
        }
        answerNormally(exchange);
    } catch (const BodyReadError&) {
        dropConnection(exchange.localPort(), exchange.remotePort());
    }
    if (!exchange.recordTaken()) {
        log.append(exchange.takeRecord());
    }
}

TestServer::TestServer() : TestServer(0) {}

TestServer::TestServer(int port) : impl_(std::make_unique<Impl>(port)) {}

TestServer::~TestServer() = default;

int TestServer::port() const {
    return impl_->port;
}

std::string TestServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string TestServer::apiBase() const {
    return baseUrl() + "/api/";
}

void TestServer::acceptToken(const std::string& token) {
    std::lock_guard lock(impl_->tokensMutex);
    impl_->tokens.insert(token);
}

void TestServer::revokeToken(const std::string& token) {
    std::lock_guard lock(impl_->tokensMutex);
    impl_->tokens.erase(token);
}

void TestServer::revokeAllTokens() {
    impl_->revokeAllTokens();
}

void TestServer::setAnswering(bool answering) {
    impl_->answering = answering;
}

std::string TestServer::openControlRoad() {
    return impl_->control.open();
}

void TestServer::script(const std::string& method, const std::string& path,
                        std::vector<ScriptedAnswer> answers) {
    impl_->scripts.queue(method, path, std::move(answers));
}

void TestServer::scriptAlways(const std::string& method, const std::string& path, ScriptedAnswer answer) {
    impl_->scripts.standing(method, path, std::move(answer));
}

void TestServer::clearScripts() {
    impl_->scripts.clear();
}

DiscoveryConfig& TestServer::discovery() {
    return impl_->discovery;
}

OAuthServer& TestServer::oauth() {
    return impl_->oauth;
}

std::vector<RecordedRequest> TestServer::requests() const {
    return impl_->log.all();
}

std::vector<RecordedRequest> TestServer::requests(const std::string& method, const std::string& path) const {
    return impl_->log.matching(method, path);
}

void TestServer::clearRequests() {
    impl_->log.clear();
}

FakeDrive& TestServer::drive() {
    return impl_->drive;
}

ChunkedUploads& TestServer::uploads() {
    return impl_->uploads;
}

} // namespace testserver
