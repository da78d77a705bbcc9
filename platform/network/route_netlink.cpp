/*
 * Asks the kernel over netlink whether a default route leaves by a working interface, and
 * separately opens a socket that signals changes. A query uses its own blocking socket: it lists
 * the links first, then the IPv4 and IPv6 routes, and matches each route against the links. The
 * event socket only tells that something changed; drain throws its messages away and the caller
 * queries afresh. Failures to open a socket or to list links or routes are thrown as NetlinkError.
 */
#include "platform/network/route_netlink.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unordered_map>
#include <vector>

namespace platform::network::routeNetlink {
namespace {

using foundation::UniqueFd;

UniqueFd openSocket(std::uint32_t groups, int flags) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_ROUTE));
    if (!fd) {
        throw NetlinkError(std::string("No routing socket: ") + std::strerror(errno));
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // nl_pid stays 0, so the kernel assigns the address, and an event socket and a query socket
    // can exist side by side in one process. With groups 0 the socket receives no change messages.
    address.nl_groups = groups;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw NetlinkError(std::string("The routing socket cannot listen: ") + std::strerror(errno));
    }
    return fd;
}

template <typename Body>
void sendDumpRequest(int fd, std::uint16_t type, const Body& body, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        Body body;
    } request{};
    // Counts the header and the body: for the 12 bytes of an rtmsg that is 16 + 12 = 28, and
    // exactly that many are sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        throw NetlinkError(std::string("The kernel cannot be asked for routes: ") + std::strerror(errno));
    }
}

// Hands every message of the kernel's answer to `each`. False when the kernel says the dump was
// interrupted by a change, so that it must be asked again.
bool receiveDump(int fd, std::uint32_t sequence, const std::function<void(const nlmsghdr&)>& each) {
    std::vector<char> buffer(64 * 1024);
    bool complete = true;
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        ssize_t received =
            ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0) {
            // A receive timeout set on the socket ends here too, as an error, so a silent kernel
            // cannot block the caller forever.
            throw NetlinkError(std::string("The kernel's routes could not be read: ") + std::strerror(errno));
        }
        if (from.nl_pid != 0) {
            continue; // only the kernel speaks here
        }
        auto length = static_cast<unsigned int>(received);
        // One datagram may carry several messages; NLMSG_NEXT steps to the next and lowers length
        // by what it passed.
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            // Left over from an earlier request on this socket.
            if (header->nlmsg_seq != sequence) {
                continue;
            }
            if (header->nlmsg_flags & NLM_F_DUMP_INTR) {
                // Reading goes on to the end of the dump even so; otherwise its remaining messages
                // would still be queued when the next request is sent.
                complete = false;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return complete;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(header));
                // The kernel reports a negative errno, hence the sign change.
                throw NetlinkError(std::string("The kernel refused to list routes: ") +
                                   std::strerror(-error->error));
            }
            // Handed over before it is known whether the dump is whole. A retry starts from the
            // beginning, so `each` must bear seeing an entry again.
            each(*header);
        }
    }
}

template <typename Body>
void dump(int fd, std::uint16_t type, const Body& body, const std::function<void(const nlmsghdr&)>& each) {
    static std::atomic<std::uint32_t> sequence = 0;
    // Bounded, so that routes in constant change end in an error and not in an endless loop.
    for (int attempt = 0; attempt < 5; ++attempt) {
        sendDumpRequest(fd, type, body, ++sequence);
        if (receiveDump(fd, sequence, each)) {
            return;
        }
    }
    throw NetlinkError("The routes kept changing while they were listed.");
}

// Interface index → up and running.
std::unordered_map<int, bool> readLinks(int fd) {
    std::unordered_map<int, bool> links;
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    dump(fd, RTM_GETLINK, body, [&](const nlmsghdr& header) {
        if (header.nlmsg_type != RTM_NEWLINK) {
            return;
        }
        auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
        // Both flags are needed: an interface can be switched on (IFF_UP) yet have no carrier, and
        // then it is not running.
        links[link->ifi_index] = (link->ifi_flags & IFF_UP) && (link->ifi_flags & IFF_RUNNING);
    });
    return links;
}

// The interfaces a default route of the main table leaves by. A route whose next hop is a separate
// nexthop object names no interface here; it counts as leaving by any interface (index 0).
std::vector<int> defaultRouteInterfaces(const nlmsghdr& header) {
    auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&header));
    // A destination length of 0 matches every address, which makes it a default route. Requiring
    // RTN_UNICAST leaves out defaults that only reject traffic, such as unreachable or blackhole.
    if (header.nlmsg_type != RTM_NEWROUTE || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) {
        return {};
    }
    std::uint32_t table = route->rtm_table;
    std::vector<int> interfaces;
    int attributesLength = static_cast<int>(RTM_PAYLOAD(&header));
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
         attribute = RTA_NEXT(attribute, attributesLength)) {
        switch (attribute->rta_type) {
        case RTA_TABLE:
            // rtm_table has only eight bits; this attribute carries the full number and takes
            // precedence, as for a table above 255.
            table = *static_cast<const std::uint32_t*>(RTA_DATA(attribute));
            break;
        case RTA_OIF:
            interfaces.push_back(*static_cast<const int*>(RTA_DATA(attribute)));
            break;
        case RTA_NH_ID:
            interfaces.push_back(0);
            break;
        case RTA_MULTIPATH: {
            // A route over several next hops packs them one after another, each with its own
            // length and interface.
            auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
            int hopsLength = static_cast<int>(RTA_PAYLOAD(attribute));
            while (RTNH_OK(hop, hopsLength)) {
                interfaces.push_back(hop->rtnh_ifindex);
                // Must come before the step to the next hop, as it needs the current one's length.
                // Two hops of 16 bytes take hopsLength from 32 to 16 to 0, where the loop ends.
                hopsLength -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
                hop = RTNH_NEXT(hop);
            }
            break;
        }
        default:
            break;
        }
    }
    // Checked only after the loop, because RTA_TABLE may come after the interface attributes.
    if (table != RT_TABLE_MAIN) {
        return {};
    }
    return interfaces;
}

} // namespace

UniqueFd openEventSocket() {
    // Non-blocking, because drain reads until nothing is left and would otherwise wait there for
    // the next change.
    return openSocket(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE, SOCK_NONBLOCK);
}

// Empties the queue so that a notifier on the socket does not fire again for changes already taken
// note of. The contents are not needed.
void drain(int eventSocket) {
    char buffer[8192];
    for (;;) {
        ssize_t received = ::recv(eventSocket, buffer, sizeof buffer, 0);
        // ENOBUFS: the kernel dropped messages for us; the caller reads the routes afresh anyway.
        if (received < 0 && (errno == EINTR || errno == ENOBUFS)) {
            continue;
        }
        // The usual way out is EAGAIN, when the queue is empty; any other error ends the loop as
        // well.
        if (received <= 0) {
            return;
        }
    }
}

bool hasDefaultRouteOverUpInterface() {
    auto fd = openSocket(0, 0);
    // Five seconds for each single receive, not for the whole query.
    timeval timeout{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // Read before the routes, since the callback below looks up each route's interface in this
    // map.
    auto links = readLinks(fd.get());
    bool anyLinkUp = false;
    for (const auto& [index, up] : links) {
        anyLinkUp = anyLinkUp || up;
    }
    bool found = false;
    // Each family is asked for separately; one usable default route in either is enough.
    for (unsigned char family : {AF_INET, AF_INET6}) {
        rtmsg body{};
        body.rtm_family = family;
        dump(fd.get(), RTM_GETROUTE, body, [&](const nlmsghdr& header) {
            for (int index : defaultRouteInterfaces(header)) {
                auto link = links.find(index);
                // An index that is not among the links counts as down. Index 0 names no interface,
                // so it passes when at least one link is up.
                found = found || (index == 0 ? anyLinkUp : link != links.end() && link->second);
            }
        });
    }
    return found;
}

} // namespace platform::network::routeNetlink
