#pragma once

#include "platform/authsession/instance_folder.h"
#include "platform/foundation/unique_fd.h"

#include <QObject>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform::authsession {

// Makes the application one instance per user, and brings the browser's callback to it: the browser
// opens the callback URL with the desktop's scheme handler, which starts the program again with the URL
// as its argument; that start hands the URL to the running instance over a Unix socket in the
// instance's private folder and ends. A start without a URL asks the running instance to show itself.
//
//     int main(int argc, char** argv) {
//         auto claim = CallbackHandover::claim(argc > 1 ? std::optional<std::string>(argv[1]) :
//         std::nullopt); if (claim.handedOver()) return 0; QApplication application(argc, argv);
//         CallbackHandover handover("ormvale-drive", std::move(claim));
//         QObject::connect(&handover, &CallbackHandover::callbackReceived, ...);
//
// A message is at most 8 KiB: the URL, or nothing for "show yourself". Only connections of the same
// user are served, and only URLs of the callback scheme are passed on.
class CallbackHandover final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t maximumMessageSize = 8 * 1024;
    static constexpr const char* socketName = "instance.socket";
    static constexpr const char* lockName = "instance.lock";

    // What became of this start of the program.
    class Claim {
    public:
        // The request went to the running instance; the program has nothing more to do.
        bool handedOver() const { return !socket_; }

    private:
        friend class CallbackHandover;
        foundation::UniqueFd socket_;
        std::filesystem::path socketPath_;
        std::pair<dev_t, ino_t> socketFile_{};
        std::optional<std::string> url_;
    };

    // To be called before the application object exists. Hands `url` (or, without one, the request to
    // show the menu window) to the running instance, or, when none runs, makes this process the instance
    // with its socket listening. Throws HandoverError when the folder is not safe to use or the running
    // instance does not answer.
    static Claim claim(const std::optional<std::string>& url,
                       const std::filesystem::path& folder = instanceFolder::chosen());

    // Serves the socket of a claim that did not hand over, on this thread's event loop. A URL the program
    // was started with arrives as any later one would, once the event loop runs.
    CallbackHandover(std::string callbackScheme, Claim claim, QObject* parent = nullptr);
    ~CallbackHandover() override;

signals:
    void callbackReceived(const QString& url);
    void activationRequested();

private:
    struct Connection;

    void acceptConnections();
    void readFrom(int fd);
    void close(int fd);
    void handle(const std::string& message);

    std::string callbackScheme_;
    foundation::UniqueFd listener_;
    std::filesystem::path socketPath_;
    std::pair<dev_t, ino_t> socketFile_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Connection>> closing_;
};

} // namespace platform::authsession
