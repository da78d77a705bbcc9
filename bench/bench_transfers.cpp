// Transfers of the sync client side by side with the curl command line and with libcurl plus
// nlohmann/json alone, against the fake server in a child process on loopback. Prints ratios.
#include "drivekit/access_token_source.h"
#include "drivekit/sync_api.h"
#include "pattern_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/url_session.h"
#include "testserver/fake_drive.h"
#include "testserver/test_server.h"
#include "timed_row.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace files = platform::foundation::files;
using Clock = std::chrono::steady_clock;

namespace {

// A 64-bit constant keeps products in 64 bits: 4096 MiB is 4,294,967,296 bytes, more than an int
// can hold.
constexpr std::int64_t MiB = 1024 * 1024;
const std::string token = "bench-token";

// Hands out the one token the server was told to accept, whatever the argument, so no sign-in or
// renewal enters the timings.
struct FixedToken : drivekit::AccessTokenSource {
    std::string accessToken(bool) override { return token; }
};

// The keys the server gave to its two prepared items, which the client needs to address them.
struct Seeded {
    std::string bigFile;
    std::string wideFolder;
};

// The server runs in a child process so that its memory never counts as the client's.
struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    Seeded seeded;

    // The child fills the drive first and then writes a single line with port, file key and folder
    // key. The parent blocks on that line, so no request can arrive before the 100,000 children
    // exist.
    ServerProcess(const std::filesystem::path& work, std::int64_t bigSize, int wideChildren) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            testserver::TestServer server;
            server.acceptToken(token);
            auto& drive = server.drive();
            auto big = work / "big.source";
            writePatternFile(big, bigSize);
            std::string bigKey = drive.addFileFrom(testserver::FakeDrive::rootKey, "big.bin", big);
            std::string wide = drive.addFolder(testserver::FakeDrive::rootKey, "wide");
            for (int i = 0; i < wideChildren; ++i) {
                drive.addFile(wide, "file-" + std::to_string(i) + ".txt", "x");
            }
            std::string line = std::to_string(server.port()) + " " + bigKey + " " + wide + "\n";
            if (::write(pipeFds[1], line.data(), line.size()) < 0) {
                std::_Exit(1);
            }
            ::pause();
            // Leaves without running the exit handlers and static destructors that the child
            // inherited from the parent.
            std::_Exit(0);
        }
        ::close(pipeFds[1]);
        char buffer[256] = {};
        size_t filled = 0;
        // A pipe may deliver the line in pieces, so reading goes on until a newline, the end of
        // the pipe, an error or a full buffer. One byte is held back and the buffer starts zeroed,
        // so the text is terminated for sscanf.
        while (filled < sizeof buffer - 1) {
            ssize_t count = ::read(pipeFds[0], buffer + filled, sizeof buffer - 1 - filled);
            if (count <= 0 || buffer[filled + size_t(count) - 1] == '\n') {
                filled += count > 0 ? size_t(count) : 0;
                break;
            }
            filled += size_t(count);
        }
        ::close(pipeFds[0]);
        // The width of 99 leaves room for the terminating null in each array. A child that died
        // before writing leaves the buffer empty, fewer than three fields match, and the program
        // stops.
        char bigKey[100] = {}, wide[100] = {};
        if (std::sscanf(buffer, "%d %99s %99s", &port, bigKey, wide) != 3) {
            std::fprintf(stderr, "the server did not start\n");
            std::exit(1);
        }
        seeded = {bigKey, wide};
    }
    ~ServerProcess() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

double seconds(const std::function<void()>& run) {
    auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of a few rounds, so a stray hiccup of the machine does not decide the ratio.
double bestOf(int rounds, const std::function<void()>& run) {
    // Larger than any real time, so the first round replaces it.
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        best = std::min(best, seconds(run));
    }
    return best;
}

void resetPeakMemory() {
    // Writing 5 here makes Linux set VmHWM back to the current resident size. Without that the
    // peak would still include whatever ran earlier. The temporary stream is closed, and so
    // flushed, at the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::int64_t peakMemoryBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}

std::int64_t currentMemoryBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Peak growth of the resident set while `run` runs.
std::int64_t memoryGrowth(const std::function<void()>& run) {
    resetPeakMemory();
    std::int64_t before = currentMemoryBytes();
    run();
    return peakMemoryBytes() - before;
}

// Runs the program without a shell, so the ? and & in addresses need no quoting. Its time includes
// fork and exec, which therefore count in the curl figures.
void runCommand(const std::vector<std::string>& arguments) {
    pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // Reached when execvp could not start the program. _Exit keeps the child from carrying on
        // as a second copy of the benchmark, and 127 makes the parent report a failure.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any failure ends the benchmark, because a command that gave up early would pass for a very
    // fast reference. With --fail, curl also exits with an error on HTTP statuses from 400 up.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", arguments[0].c_str());
        std::exit(1);
    }
}

// The write callback for libcurl, which may call it several times for one response, so it appends.
// Returning anything but the number of bytes offered would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

} // namespace

int main(int argc, char** argv) {
    // The optional argument is the size of the download in MiB, 1024 by default.
    std::int64_t bigSize = (argc > 1 ? std::atoll(argv[1]) : 1024) * MiB;
    int rounds = 3;
    auto work = files::makeTemporaryDirectory("bench-transfers");
    // Made before the session and the API, so the forked child carries no copy of them. As they
    // are declared later they are also destroyed first, while the server still runs.
    ServerProcess server(work, bigSize, 100000);
    auto session = std::make_shared<platform::foundation::UrlSession>(
        platform::foundation::UrlSession::Configuration{work / "downloads"});
    drivekit::SyncAPI api(*platform::foundation::Url::parse(server.base() + "/api/"),
                          std::make_shared<FixedToken>(), session, session);
    std::string auth = "Authorization: Bearer " + token;
    std::vector<TimedRow> rows;

    // Download.
    auto contentUrl =
        server.base() + "/api/" + drivekit::SyncAPI::itemPath(server.seeded.bigFile) + "/content";
    double curlDownload = bestOf(rounds, [&] {
        runCommand({"curl", "-sS", "--fail", "-o", (work / "curl.bin").string(), "-H", auth, contentUrl});
    });
    double ourDownload = bestOf(rounds, [&] { api.download(server.seeded.bigFile, work / "ours.bin"); });
    // A further download, outside the timed rounds, so that reading the memory figures does not
    // enter the times. Memory the client already holds from those rounds is part of the baseline.
    auto downloadMemory = memoryGrowth([&] { api.download(server.seeded.bigFile, work / "ours.bin"); });
    rows.push_back({"download " + std::to_string(bigSize / MiB) + " MiB vs curl -o", ourDownload,
                    curlDownload, "ratio >= 0.9"});
    // Both copies go before the uploads start; at the default size they take 2 GiB of disk.
    files::remove(work / "curl.bin");
    files::remove(work / "ours.bin");

    // Single-request upload.
    auto upload = work / "upload.bin";
    writePatternFile(upload, 40 * MiB);
    // One counter for both sides: curl uploads get 0 to 2 and ours 3 to 5, so each upload creates
    // a file with a new name.
    int uploadRound = 0;
    auto newUrl = [&](const std::string& name) {
        // The name goes into the address as it is, so it has to consist of characters that need no
        // escaping.
        return server.base() + "/api/" + drivekit::SyncAPI::itemPath("root") + "/new?name=" + name;
    };
    double curlUpload = bestOf(rounds, [&] {
        runCommand({"curl", "-sS", "--fail", "-o", "/dev/null", "-H", auth, "-H",
                    "Content-Type: application/octet-stream", "-T", upload.string(),
                    newUrl("curl-" + std::to_string(uploadRound++))});
    });
    double ourUpload = bestOf(rounds, [&] {
        api.createFile("root", "ours-" + std::to_string(uploadRound++), upload, std::nullopt);
    });
    rows.push_back({"upload 40 MiB in one request vs curl -T", ourUpload, curlUpload, "ratio >= 0.85"});

    // Chunked upload: the reference sends the same parts to the same kind of addresses in one curl run
    // and then completes the upload the same way, so both sides include the server's join.
    std::int64_t chunkedSize = 512 * MiB;
    auto chunked = work / "chunked.bin";
    writePatternFile(chunked, chunkedSize);
    std::int64_t partBytes = 8 * MiB;
    // 512 MiB in parts of 8 MiB makes 64. The division drops a remainder, so the chunked size must
    // stay a multiple of the part size.
    std::int64_t parts = chunkedSize / partBytes;
    std::vector<std::string> partCommand{"curl"};
    std::string uploadId;
    {
        // Starting the upload, asking for the addresses and cutting the file into parts all happen
        // before curl's clock starts. What is timed for curl is the sending of the parts and the
        // completion.
        auto start = api.send<drivekit::UploadStart>(
            "sync/uploads/start", {}, "POST",
            drivekit::Json::serialize(
                nlohmann::json{{"name", "curl-chunked"}, {"size", chunkedSize}, {"parent", "root"}}));
        uploadId = start->id;
        nlohmann::json numbers = nlohmann::json::array();
        // Part numbers start at 1, and the same numbers name the part files, the header files and
        // the keys in the map of addresses.
        for (std::int64_t n = 1; n <= parts; ++n) {
            numbers.push_back(n);
        }
        auto urls = api.send<drivekit::SyncAPI::PartUrls>(
            "sync/uploads/" + uploadId + "/parts", {}, "POST",
            drivekit::Json::serialize(nlohmann::json{{"part_numbers", numbers}}));
        std::ifstream in(chunked, std::ios::binary);
        std::vector<char> buffer(static_cast<size_t>(partBytes));
        for (std::int64_t n = 1; n <= parts; ++n) {
            in.read(buffer.data(), std::streamsize(partBytes));
            auto partFile = work / ("part-" + std::to_string(n));
            // gcount is the number of bytes really read, so a short last part would be written at
            // its true length. The temporary stream closes at the end of the statement, so the
            // file is complete before curl opens it.
            std::ofstream(partFile, std::ios::binary).write(buffer.data(), in.gcount());
            // --next begins a fresh set of options, which is why each part repeats its own.
            // Keeping all parts in one command lets curl reuse its connection instead of starting
            // a process for each part.
            if (n > 1) {
                partCommand.push_back("--next");
            }
            partCommand.insert(partCommand.end(),
                               {"-sS", "--fail", "-D", (work / ("headers-" + std::to_string(n))).string(),
                                "-o", "/dev/null", "-T", partFile.string(),
                                urls->urls.at(std::to_string(n))});
        }
    }
    auto partEtag = [&](std::int64_t n) {
        std::ifstream headers(work / ("headers-" + std::to_string(n)));
        std::string line;
        while (std::getline(headers, line)) {
            if (line.size() > 6 && strncasecmp(line.c_str(), "etag: ", 6) == 0) {
                // getline leaves the carriage return in place, so the value is cut at the last
                // character that is no line ending. In etag: "ab" plus a carriage return that
                // character is at index 9, and 9 - 5 gives the four characters of "ab" with its
                // quotes.
                return line.substr(6, line.find_last_not_of("\r\n") - 5);
            }
        }
        return std::string();
    };
    // Timed once rather than as the best of several rounds, since the upload id and its part
    // addresses belong to a single upload.
    double curlChunked = seconds([&] {
        runCommand(partCommand);
        nlohmann::json stored = nlohmann::json::array();
        for (std::int64_t n = 1; n <= parts; ++n) {
            stored.push_back({{"part_number", n}, {"etag", partEtag(n)}});
        }
        api.nodeRequest("sync/uploads/" + uploadId + "/complete", "POST", nlohmann::json{{"parts", stored}});
    });
    double ourChunked = 0;
    // Time and memory come from the same upload. The inner clock stops before the peak is read, so
    // the status files are not part of the time.
    auto chunkedMemory = memoryGrowth([&] {
        ourChunked = seconds([&] {
            api.uploadLarge(chunked, chunkedSize, "ours-chunked", "root", std::nullopt, std::nullopt);
        });
    });
    rows.push_back({"chunked upload 512 MiB, 8 MiB parts vs curl", ourChunked, curlChunked, "ratio >= 0.8"});

    // Listing of 100,000 children in 100 pages.
    double ourListing = bestOf(rounds, [&] {
        auto listing = api.children(server.seeded.wideFolder);
        // A listing that came back short would look fast, so a wrong count ends the run instead of
        // giving a figure.
        if (listing.children.size() != 100000) {
            std::fprintf(stderr, "listing returned %zu children\n", listing.children.size());
            std::exit(1);
        }
    });
    double plainListing = bestOf(rounds, [&] {
        // One handle serves all 100 pages, so libcurl can keep the connection open between them.
        // The header list is used by every request and is freed after the last one.
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
        size_t total = 0;
        // Pages count from 1, and 100 pages of 1,000 entries cover the 100,000 children. Each page
        // is parsed in full, so the reference pays for the JSON as well.
        for (int page = 1; page <= 100; ++page) {
            std::string body;
            std::string url = server.base() + "/api/sync/children?key=" + server.seeded.wideFolder +
                              "&page=" + std::to_string(page) + "&per_page=1000";
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            curl_easy_perform(easy);
            total += nlohmann::json::parse(body)["data"]["children"].size();
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        if (total != 100000) {
            std::fprintf(stderr, "plain listing returned %zu children\n", total);
            std::exit(1);
        }
    });
    // The ratio here is the reference time over ours: 2 s against our 3 s is 0.67, which is the
    // same as 1.5 times the time.
    rows.push_back({"children of 100,000 (100 pages) vs libcurl+json", ourListing, plainListing,
                    "ratio >= 0.67, i.e. at most 1.5x the time"});

    std::printf("\nTransfers against the fake server on loopback (best of %d, chunked upload once):\n",
                rounds);
    for (const auto& row : rows) {
        printRow(row, 44);
    }
    // The goal for the chunked upload is twice the part size, 2 x 8 = 16 MiB, far below the 512
    // MiB of the file.
    std::printf("peak memory growth: download %.1f MiB (goal < 64), chunked upload %.1f MiB (goal < %lld)\n",
                double(downloadMemory) / MiB, double(chunkedMemory) / MiB, (long long)(2 * partBytes / MiB));
    // The server process is still alive at this point and is stopped by its destructor when main
    // returns.
    std::filesystem::remove_all(work);
    return 0;
}
