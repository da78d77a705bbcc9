#include "platform/foundation/curl_handle_pool.h"

#include "platform/foundation/url_error.h"

#include <algorithm>
#include <poll.h>

namespace platform::foundation {

namespace {

using Code = UrlError::Code;

// The longest wait without running the transfer: its progress callback, and with it the idle limit of a
// request, is checked at least this often (in milliseconds).
constexpr int pollInterval = 100;

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw UrlError(Code::cancelled, "The request was cancelled.");
    }
}

// Whether the connection that the transfer leaves open already holds bytes nobody asked for.
bool hasBytesToRead(CURL* easy) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        return false;
    }
    pollfd waiting{socket, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

} // namespace

CurlShare::CurlShare() : handle_(curl_share_init()) {
    if (!handle_) {
        throw UrlError(Code::other, "libcurl could not make a share handle.");
    }
    curl_share_setopt(handle_.get(), CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(handle_.get(), CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(handle_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->mutexes_.at(data).lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->mutexes_.at(data).unlock();
}

std::unique_ptr<CurlTransferHandle> CurlHandlePool::acquire(const std::string& origin) {
    {
        std::lock_guard lock(mutex_);
        auto match = std::find_if(idle_.rbegin(), idle_.rend(),
                                  [&](const auto& handle) { return handle->origin == origin; });
        if (match == idle_.rend() && !idle_.empty()) {
            match = idle_.rbegin();
        }
        if (match != idle_.rend()) {
            auto handle = std::move(*match);
            idle_.erase(std::next(match).base());
            handle->origin = origin;
            return handle;
        }
    }
    auto handle = std::make_unique<CurlTransferHandle>();
    if (!handle->easy || !handle->multi) {
        throw UrlError(Code::other, "libcurl could not make a transfer handle.");
    }
    handle->origin = origin;
    return handle;
}

void CurlHandlePool::release(std::unique_ptr<CurlTransferHandle> handle) {
    curl_easy_reset(handle->easy.get());
    std::lock_guard lock(mutex_);
    if (idle_.size() < maximumIdleHandles) {
        idle_.push_back(std::move(handle));
    }
}

CURLcode CurlHandleLease::perform(const std::stop_token& stop) {
    CURLcode result = run(stop);
    endedCleanly_ = result == CURLE_OK && !bytesLeftOver_;
    return result;
}

CURLcode CurlHandleLease::run(const std::stop_token& stop) {
    throwIfCancelled(stop);
    CURL* easy = handle_->easy.get();
    CURLM* multi = handle_->multi.get();
    if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
        throw UrlError(Code::other,
                       std::string("libcurl could not start the transfer: ") + curl_multi_strerror(added));
    }
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi, easy};
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    while (true) {
        throwIfCancelled(stop);
        int running = 0;
        CURLMcode state = curl_multi_perform(multi, &running);
        if (state == CURLM_OK && running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    CURLcode result = message->data.result;
                    bytesLeftOver_ = result == CURLE_OK && hasBytesToRead(easy);
                    return result;
                }
            }
            throw UrlError(Code::other, "libcurl ended the transfer without a result.");
        }
        if (state == CURLM_OK) {
            state = curl_multi_poll(multi, nullptr, 0, pollInterval, nullptr);
        }
        if (state != CURLM_OK) {
            throw UrlError(Code::other, std::string("libcurl failed: ") + curl_multi_strerror(state));
        }
    }
}

} // namespace platform::foundation
