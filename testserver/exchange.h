#pragma once

#include "testserver/recorded_request.h"
#include "testserver/refusal.h"

#include <cstddef>
#include <functional>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testserver {

// The request body could not be read to its end (the peer went away, or the sink failed).
class BodyReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One request and its answer, as the server's handlers see them. Reading the body also records it.
class Exchange {
public:
    using BodySink = std::function<void(const char* data, std::size_t size)>;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Bodies read as JSON or text are held in memory; larger ones are refused.
    static constexpr std::size_t textBodyLimit = 16 * 1024 * 1024;

    Exchange(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader);

    const RecordedRequest& record() const { return record_; }
    // Hands the record over for the log; afterwards recordTaken() is true.
    RecordedRequest takeRecord() {
        recordTaken_ = true;
        return std::move(record_);
    }
    bool recordTaken() const { return recordTaken_; }
    int localPort() const { return request_.local_port; }
    int remotePort() const { return request_.remote_port; }
    const std::string& remoteAddress() const { return request_.remote_addr; }

    // The body can be read once; each of these throws BodyReadError when it cannot be read whole.
    void readBody(const BodySink& sink);
    std::string readBodyText();
    nlohmann::json readJsonObject(); // Refusal 400 when the body is not a JSON object
    void drainBody();

    void answer(int status, const std::string& body, const Headers& headers = {});
    void answerJson(int status, const nlohmann::json& body);
    void answerData(const nlohmann::json& data) { answerJson(200, {{"data", data}}); }
    void answerRefusal(const Refusal& refusal);
    // The provider writes the whole body into the sink as it goes, or answers false to give up; `length` is
    // announced as the Content-Length, whatever the provider writes, else the body is sent chunked.
    void answerWritten(int status, const Headers& headers, std::optional<std::size_t> length,
                       std::function<bool(httplib::DataSink&)> provider);
    // The provider writes `length` bytes from `offset` into the sink, or answers false to give up.
    void answerStream(std::size_t size, const std::string& contentType, httplib::ContentProvider provider,
                      httplib::ContentProviderResourceReleaser releaser = nullptr);

private:
    const httplib::Request& request_;
    httplib::Response& response_;
    const httplib::ContentReader* reader_;
    RecordedRequest record_;
    bool bodyRead_ = false;
    bool recordTaken_ = false;
};

} // namespace testserver
