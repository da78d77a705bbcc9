#pragma once

#include "testserver/fake_drive.h"
#include "testserver/router.h"

namespace testserver {

// The page each entry's "web_url" names, "/drive/{key}": what the system's web application would show
// of the entry, so that opening an entry in the browser lands somewhere. Collections list their
// children as links. The system's address itself, "/", shows the root.
class ItemPages {
public:
    static constexpr const char* pathPrefix = "/drive/";

    explicit ItemPages(const FakeDrive& drive) : drive_(drive) {}
    void install(Router& router);

private:
    void show(Exchange& exchange, const std::string& key) const;
    std::string location(const DriveNode& node) const;

    const FakeDrive& drive_;
};

} // namespace testserver
