#pragma once

#include "crash_model.h"
#include "platform/fileprovider/host/replica.h"

#include <string>

namespace crash_model {

// The folder of the replica in which the crash child makes its changes.
inline constexpr const char* workFolder = "/W";

// What the replica shows below the folder: each path of names joined with "/", a file's contents, none
// for a folder; `prefix` goes before each path.
inline Tree replicaTree(platform::fileprovider::Replica& replica, const std::string& folder = workFolder,
                        const std::string& prefix = "") {
    Tree tree;
    for (const auto& entry : replica.list(folder)) {
        std::string path = prefix + entry.filename;
        if (entry.isFolder) {
            tree[path] = std::nullopt;
            tree.merge(replicaTree(replica, folder + "/" + entry.filename, path + "/"));
        } else {
            tree[path] = replica.read(folder + "/" + entry.filename, 0, std::size_t(entry.size) + 1);
        }
    }
    return tree;
}

} // namespace crash_model
