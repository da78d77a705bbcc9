#include "testserver/exchange.h"

#include <exception>
#include <strings.h>

namespace testserver {

static RecordedRequest recordOf(const httplib::Request& request) {
    RecordedRequest record;
    record.method = request.method;
    record.target = request.target;
    size_t question = record.target.find('?');
    record.path = record.target.substr(0, question);
    record.query = question == std::string::npos ? std::string() : record.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        // httplib adds the peer's address as headers of its own; they were never sent.
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
            record.headers.emplace_back(name, value);
        }
    }
    return record;
}

// Without a length or chunked coding an HTTP/1.1 request has no body; httplib would read to the end of
// the connection instead.
static bool announcesBody(const httplib::Request& request) {
    return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

Exchange::Exchange(const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader* reader)
    : request_(request), response_(response), reader_(reader), record_(recordOf(request)) {}

void Exchange::readBody(const BodySink& sink) {
    if (bodyRead_) {
        throw std::logic_error("the request body was already read");
    }
    bodyRead_ = true;
    if (!announcesBody(request_)) {
        return;
    }
    if (reader_ == nullptr) {
        record_.appendBody(request_.body.data(), request_.body.size());
        sink(request_.body.data(), request_.body.size());
        return;
    }
    // After the sink fails the rest of the body is still read, so the connection stays usable for
    // the refusal and the requests after it.
    std::exception_ptr sinkFailure;
    bool complete = (*reader_)([&](const char* data, size_t size) {
        record_.appendBody(data, size);
        if (!sinkFailure) {
            try {
                sink(data, size);
            } catch (...) {
                sinkFailure = std::current_exception();
            }
        }
        return true;
    });
    if (!complete) {
        throw BodyReadError("the request body ended early");
    }
    if (sinkFailure) {
        std::rethrow_exception(sinkFailure);
    }
}

std::string Exchange::readBodyText() {
    std::string text;
    readBody([&](const char* data, size_t size) {
        if (text.size() + size > textBodyLimit) {
            throw Refusal(413, "payload_too_large", "The request body is too large.");
        }
        text.append(data, size);
    });
    return text;
}

nlohmann::json Exchange::readJsonObject() {
    std::string text = readBodyText();
    nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw Refusal(400, "invalid_request", "The request body is not a JSON object.");
    }
    return body;
}

void Exchange::drainBody() {
    if (!bodyRead_) {
        readBody([](const char*, size_t) {});
    }
}

void Exchange::answer(int status, const std::string& body, const Headers& headers) {
    std::string contentType = "application/json";
    response_.status = status;
    for (const auto& [name, value] : headers) {
        if (::strcasecmp(name.c_str(), "Content-Type") == 0) {
            contentType = value;
        } else {
            response_.set_header(name, value);
        }
    }
    response_.set_content(body, contentType);
}

void Exchange::answerWritten(int status, const Headers& headers, std::optional<std::size_t> length,
                             std::function<bool(httplib::DataSink&)> provider) {
    std::string contentType = "application/json";
    response_.status = status;
    for (const auto& [name, value] : headers) {
        if (::strcasecmp(name.c_str(), "Content-Type") == 0) {
            contentType = value;
        } else {
            response_.set_header(name, value);
        }
    }
    if (length) {
        // httplib asks until the announced length is written; the provider writes its whole body at once.
        response_.set_content_provider(
            *length, contentType,
            [provider](std::size_t, std::size_t, httplib::DataSink& sink) { return provider(sink); });
        return;
    }
    response_.set_chunked_content_provider(contentType, [provider](std::size_t, httplib::DataSink& sink) {
        if (provider(sink)) {
            sink.done();
            return true;
        }
        return false;
    });
}

void Exchange::answerJson(int status, const nlohmann::json& body) {
    answer(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Exchange::answerRefusal(const Refusal& refusal) {
    answerJson(refusal.status(), {{"code", refusal.code()}, {"message", refusal.what()}});
}

void Exchange::answerStream(std::size_t size, const std::string& contentType,
                            httplib::ContentProvider provider,
                            httplib::ContentProviderResourceReleaser releaser) {
    response_.status = 200;
    response_.set_content_provider(size, contentType, std::move(provider), std::move(releaser));
}

} // namespace testserver
