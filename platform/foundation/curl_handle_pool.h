#pragma once

// libcurl handles for UrlSession; included only by the sources of this library.

#include <array>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

// Lock order: CurlHandlePool's mutex is never held while libcurl runs, so it never nests with the share's
// locks, which only libcurl takes.

namespace platform::foundation {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};

// DNS answers and TLS sessions, shared by every handle of one session.
class CurlShare {
public:
    CurlShare();
    CURLSH* get() const { return handle_.get(); }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    std::unique_ptr<CURLSH, CurlShareDeleter> handle_;
};

// One easy handle driven by its own multi handle, which keeps the handle's open connections between
// transfers and can be woken from another thread to cancel.
struct CurlTransferHandle {
    std::unique_ptr<CURL, CurlEasyDeleter> easy{curl_easy_init()};
    std::unique_ptr<CURLM, CurlMultiDeleter> multi{curl_multi_init()};
    std::string origin;
};

// Idle handles wait here; a request takes one that last spoke to its origin, so that origin's open
// connection is reused whichever thread asks.
class CurlHandlePool {
public:
    static constexpr std::size_t maximumIdleHandles = 16;

    std::unique_ptr<CurlTransferHandle> acquire(const std::string& origin);
    // Clears the handle's options; its connections stay open.
    void release(std::unique_ptr<CurlTransferHandle> handle);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CurlTransferHandle>> idle_;
};

// A handle taken from the pool for one exchange. It goes back only when its transfer ended cleanly: a
// handle whose transfer failed may keep state that curl_easy_reset leaves behind (libcurl 7.88 keeps the
// receive buffer of a transfer that failed to resolve its host, and then refuses CURLOPT_BUFFERSIZE), so it
// is closed instead. So is one whose connection still has bytes to read after a complete answer (a server
// that sent past its Content-Length): the next request on it would read them as its answer.
class CurlHandleLease {
public:
    CurlHandleLease(CurlHandlePool& pool, const std::string& origin)
        : pool_(pool), handle_(pool.acquire(origin)) {}
    ~CurlHandleLease() {
        if (endedCleanly_) {
            pool_.release(std::move(handle_));
        }
    }
    CurlHandleLease(const CurlHandleLease&) = delete;
    CurlHandleLease& operator=(const CurlHandleLease&) = delete;

    CURL* easy() const { return handle_->easy.get(); }

    // Runs the transfer that easy() is set up for. A stop request ends it at once with
    // UrlError::Code::cancelled; otherwise libcurl's result comes back.
    CURLcode perform(const std::stop_token& stop);

private:
    CURLcode run(const std::stop_token& stop);

    CurlHandlePool& pool_;
    std::unique_ptr<CurlTransferHandle> handle_;
    bool endedCleanly_ = false;
    bool bytesLeftOver_ = false;
};

} // namespace platform::foundation
