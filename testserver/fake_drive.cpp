#include "testserver/fake_drive.h"

#include "testserver/page_count.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace testserver {

namespace {

platform::foundation::Instant now() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string mimeFor(const std::string& name) {
    static const std::map<std::string, std::string> byExtension = {
        {"txt", "text/plain"},  {"pdf", "application/pdf"},   {"png", "image/png"}, {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"json", "application/json"}, {"csv", "text/csv"},  {"md", "text/markdown"},
        {"html", "text/html"},  {"svg", "image/svg+xml"},
    };
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        if (auto found = byExtension.find(lowerCase(name.substr(dot + 1))); found != byExtension.end()) {
            return found->second;
        }
    }
    return "application/octet-stream";
}

Refusal notFound() {
    return Refusal(404, "not_found", "No such item.");
}

Refusal forbidden(const std::string& message) {
    return Refusal(403, "forbidden", message);
}

void checkName(const std::string& name) {
    if (name.empty()) {
        throw Refusal(400, "invalid_request", "A name is required.");
    }
}

} // namespace

FakeDrive::FakeDrive(const ContentStore& store) : store_(store) {
    DriveNode root;
    root.key = rootKey;
    root.kind = "drive";
    root.name = "Drive";
    root.isCollection = true;
    root.fixed = true;
    root.canContain = true;
    root.createdAt = root.modifiedAt = now();
    nodes_.emplace(root.key, std::move(root));
}

DriveSettings FakeDrive::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void FakeDrive::configure(DriveSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

DriveNode& FakeDrive::node(const std::string& key) {
    auto found = nodes_.find(key);
    if (found == nodes_.end()) {
        throw notFound();
    }
    return found->second;
}

const DriveNode& FakeDrive::node(const std::string& key) const {
    return const_cast<FakeDrive*>(this)->node(key);
}

DriveNode& FakeDrive::collection(const std::string& key) {
    DriveNode& found = node(key);
    if (!found.isCollection) {
        throw Refusal(400, "not_a_collection", "The item is not a collection.");
    }
    return found;
}

std::string FakeDrive::newKey(const std::optional<std::string>& wanted) {
    if (wanted) {
        if (nodes_.contains(*wanted)) {
            throw Refusal(409, "key_taken", "The key is in use.");
        }
        return *wanted;
    }
    std::string key;
    do {
        key = "n" + std::to_string(nextKey_++);
    } while (nodes_.contains(key));
    return key;
}

std::string FakeDrive::newEtag() {
    return "e" + std::to_string(nextEtag_++);
}

void FakeDrive::recordChangeOf(const DriveNode& changed) {
    if (!changed.parent.empty()) {
        changes_.record(changed.parent);
    }
}

DriveNode& FakeDrive::insert(DriveNode added) {
    DriveNode& parent = collection(added.parent);
    parent.children.push_back(added.key);
    added.createdAt = added.modifiedAt = now();
    DriveNode& inserted = nodes_.emplace(added.key, std::move(added)).first->second;
    recordChangeOf(inserted);
    return inserted;
}

void FakeDrive::setContent(DriveNode& file, ContentRef content) {
    file.content = std::move(content);
    file.etag = newEtag();
    file.version += 1;
    file.modifiedAt = now();
}

DriveNode& FakeDrive::insertFile(const std::string& parent, const std::string& name, ContentRef content,
                                 const std::optional<std::string>& key) {
    DriveNode file;
    file.key = newKey(key);
    file.kind = "file";
    file.name = name;
    file.mime = mimeFor(name);
    file.parent = parent;
    setContent(file, std::move(content));
    return insert(std::move(file));
}

std::string FakeDrive::addFolder(const std::string& parent, const std::string& name,
                                 std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    DriveNode folder;
    folder.key = newKey(key);
    folder.kind = "folder";
    folder.name = name;
    folder.isCollection = true;
    folder.canContain = true;
    folder.parent = parent;
    return insert(std::move(folder)).key;
}

std::string FakeDrive::addFile(const std::string& parent, const std::string& name, std::string_view content,
                               std::optional<std::string> key) {
    ContentRef stored = store_.fromText(content);
    std::lock_guard lock(mutex_);
    return insertFile(parent, name, std::move(stored), key).key;
}

std::string FakeDrive::addFileFrom(const std::string& parent, const std::string& name,
                                   const std::filesystem::path& contentFile, std::optional<std::string> key) {
    ContentRef stored = store_.fromFile(contentFile);
    std::lock_guard lock(mutex_);
    return insertFile(parent, name, std::move(stored), key).key;
}

void FakeDrive::setKind(const std::string& key, const std::string& kind) {
    std::lock_guard lock(mutex_);
    DriveNode& changed = node(key);
    changed.kind = kind;
    recordChangeOf(changed);
}

void FakeDrive::setReadOnly(const std::string& key, bool readOnly) {
    std::lock_guard lock(mutex_);
    DriveNode& changed = node(key);
    changed.readOnly = readOnly;
    recordChangeOf(changed);
}

void FakeDrive::setFixed(const std::string& key, bool fixed) {
    std::lock_guard lock(mutex_);
    DriveNode& changed = node(key);
    changed.fixed = fixed;
    recordChangeOf(changed);
}

void FakeDrive::setModifiedAt(const std::string& key, platform::foundation::Instant modifiedAt) {
    std::lock_guard lock(mutex_);
    DriveNode& changed = node(key);
    changed.modifiedAt = modifiedAt;
    recordChangeOf(changed);
}

void FakeDrive::setCanContain(const std::string& key, bool canContain) {
    std::lock_guard lock(mutex_);
    DriveNode& changed = node(key);
    changed.canContain = canContain;
    recordChangeOf(changed);
}

void FakeDrive::touch(const std::string& key, std::string_view content) {
    ContentRef stored = store_.fromText(content);
    std::lock_guard lock(mutex_);
    DriveNode& file = node(key);
    if (file.isCollection) {
        throw Refusal(400, "not_a_file", "The item is not a file.");
    }
    setContent(file, std::move(stored));
    recordChangeOf(file);
}

void FakeDrive::rename(const std::string& key, const std::string& name) {
    std::lock_guard lock(mutex_);
    DriveNode& renamed = node(key);
    renamed.name = name;
    recordChangeOf(renamed);
}

void FakeDrive::detach(DriveNode& detached) {
    if (detached.parent.empty()) {
        return;
    }
    auto& siblings = node(detached.parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), detached.key), siblings.end());
    recordChangeOf(detached);
}

void FakeDrive::eraseTree(const std::string& key) {
    auto found = nodes_.find(key);
    if (found == nodes_.end()) {
        return;
    }
    for (const auto& child : std::vector<std::string>(found->second.children)) {
        eraseTree(child);
    }
    nodes_.erase(key);
}

void FakeDrive::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    DriveNode& removed = node(key);
    if (removed.parent.empty()) {
        throw forbidden("The root cannot be removed.");
    }
    detach(removed);
    eraseTree(key);
}

void FakeDrive::expireCursors() {
    std::lock_guard lock(mutex_);
    changes_.expireAll();
}

void FakeDrive::refuseDeletion(const std::string& key, int status, const std::string& code,
                               const std::string& message) {
    std::lock_guard lock(mutex_);
    deletionRefusals_.insert_or_assign(key, Refusal(status, code, message));
}

std::optional<DriveNode> FakeDrive::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = nodes_.find(key);
    return found == nodes_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<DriveNode> FakeDrive::findPath(const std::vector<std::string>& names) const {
    std::lock_guard lock(mutex_);
    const DriveNode* current = &node(rootKey);
    for (const auto& name : names) {
        auto child = std::find_if(current->children.begin(), current->children.end(),
                                  [&](const std::string& key) { return node(key).name == name; });
        if (child == current->children.end()) {
            return std::nullopt;
        }
        current = &node(*child);
    }
    return *current;
}

std::vector<DriveNode> FakeDrive::list(const std::string& key) const {
    std::lock_guard lock(mutex_);
    std::vector<DriveNode> children;
    for (const auto& child : node(key).children) {
        children.push_back(node(child));
    }
    return children;
}

std::string FakeDrive::readContent(const std::string& key) const {
    ContentRef content;
    {
        std::lock_guard lock(mutex_);
        content = node(key).content;
    }
    if (!content) {
        throw Refusal(400, "not_a_file", "The item is not a file.");
    }
    return content->read();
}

void FakeDrive::collectTree(const DriveNode& folder, const std::string& prefix,
                            std::map<std::string, std::optional<std::string>>& tree) const {
    for (const auto& key : folder.children) {
        const DriveNode& child = node(key);
        std::string path = prefix + child.name;
        if (child.isCollection) {
            tree[path] = std::nullopt;
            collectTree(child, path + "/", tree);
        } else {
            tree[path] = child.content->read();
        }
    }
}

std::map<std::string, std::optional<std::string>> FakeDrive::tree() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::optional<std::string>> tree;
    collectTree(node(rootKey), "", tree);
    return tree;
}

std::string FakeDrive::cursor() const {
    std::lock_guard lock(mutex_);
    return changes_.cursor();
}

DriveStateSnapshot FakeDrive::state() const {
    std::lock_guard lock(mutex_);
    DriveStateSnapshot state{.cursor = changes_.cursor(), .root = node(rootKey), .children = {}};
    for (const auto& child : state.root.children) {
        state.children.push_back(node(child));
    }
    return state;
}

ChildrenSlice FakeDrive::children(const std::string& key, std::int64_t page, std::int64_t perPage) const {
    std::lock_guard lock(mutex_);
    const DriveNode& listed = const_cast<FakeDrive*>(this)->collection(key);
    ChildrenSlice slice{
        .node = listed, .children = {}, .lastPage = 1, .total = std::int64_t(listed.children.size())};
    slice.lastPage = std::max<std::int64_t>(1, pageCount(slice.total, perPage));
    if (page <= slice.lastPage) {
        std::int64_t first = (page - 1) * perPage;
        std::int64_t end = std::min(slice.total, first + std::min(perPage, slice.total));
        for (std::int64_t i = first; i < end; ++i) {
            slice.children.push_back(node(listed.children[size_t(i)]));
        }
    }
    return slice;
}

DriveNode FakeDrive::item(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return node(key);
}

std::optional<DriveNode> FakeDrive::idempotentResult(const std::string& idempotencyKey) const {
    std::lock_guard lock(mutex_);
    auto found = idempotent_.find(idempotencyKey);
    return found == idempotent_.end() ? std::nullopt : std::optional(found->second);
}

bool FakeDrive::isWithin(const DriveNode& inner, const std::string& outerKey) const {
    for (const DriveNode* current = &inner; current;
         current = current->parent.empty() ? nullptr : &node(current->parent)) {
        if (current->key == outerKey) {
            return true;
        }
    }
    return false;
}

void FakeDrive::checkWritable(const DriveNode& checked) const {
    if (checked.readOnly) {
        throw forbidden("The item is read-only.");
    }
}

void FakeDrive::checkAccepts(const DriveNode& folder) const {
    if (folder.readOnly || !folder.canContain) {
        throw forbidden("The collection does not accept new items.");
    }
}

void FakeDrive::checkNameFree(const DriveNode& folder, const std::string& name,
                              const std::string& except) const {
    for (const auto& key : folder.children) {
        if (key != except && node(key).name == name) {
            throw Refusal(409, "name_taken", "An item of that name already exists here.");
        }
    }
}

void FakeDrive::checkCanCreateIn(const std::string& parent) const {
    std::lock_guard lock(mutex_);
    checkAccepts(const_cast<FakeDrive*>(this)->collection(parent));
}

void FakeDrive::checkCanReplace(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const DriveNode& file = node(key);
    if (file.isCollection) {
        throw Refusal(400, "not_a_file", "The item is not a file.");
    }
    checkWritable(file);
}

DriveNode FakeDrive::remember(const std::optional<std::string>& idempotencyKey, const DriveNode& created) {
    if (idempotencyKey) {
        idempotent_.emplace(*idempotencyKey, created);
    }
    return created;
}

DriveNode FakeDrive::createFolder(const std::string& parent, const std::string& name,
                                  const std::optional<std::string>& idempotencyKey) {
    std::lock_guard lock(mutex_);
    if (idempotencyKey && idempotent_.contains(*idempotencyKey)) {
        return idempotent_.at(*idempotencyKey);
    }
    checkName(name);
    DriveNode& folder = collection(parent);
    checkAccepts(folder);
    checkNameFree(folder, name, "");
    DriveNode created;
    created.key = newKey(std::nullopt);
    created.kind = "folder";
    created.name = name;
    created.isCollection = true;
    created.canContain = true;
    created.parent = parent;
    return remember(idempotencyKey, insert(std::move(created)));
}

DriveNode FakeDrive::createFile(const std::string& parent, const std::string& name, ContentRef content,
                                const std::optional<std::string>& idempotencyKey) {
    std::lock_guard lock(mutex_);
    if (idempotencyKey && idempotent_.contains(*idempotencyKey)) {
        return idempotent_.at(*idempotencyKey);
    }
    checkName(name);
    DriveNode& folder = collection(parent);
    checkAccepts(folder);
    checkNameFree(folder, name, "");
    return remember(idempotencyKey, insertFile(parent, name, std::move(content), std::nullopt));
}

DriveNode FakeDrive::replaceContent(const std::string& key, ContentRef content,
                                    const std::optional<std::string>& expectedEtag) {
    std::lock_guard lock(mutex_);
    DriveNode& file = node(key);
    if (file.isCollection) {
        throw Refusal(400, "not_a_file", "The item is not a file.");
    }
    checkWritable(file);
    if (expectedEtag && *expectedEtag != "*" && *expectedEtag != file.etag) {
        throw Refusal(409, "version_conflict", "The file was changed on the server.");
    }
    setContent(file, std::move(content));
    recordChangeOf(file);
    return file;
}

DriveNode FakeDrive::update(const std::string& key, const std::optional<std::string>& name,
                            const std::optional<std::string>& parent) {
    std::lock_guard lock(mutex_);
    DriveNode& changed = node(key);
    bool moves = parent && *parent != changed.parent;
    bool renames = name && *name != changed.name;
    if (!moves && !renames) {
        return changed;
    }
    if (changed.parent.empty() || changed.fixed) {
        throw forbidden("The item cannot be renamed or moved.");
    }
    checkWritable(changed);
    if (name) {
        checkName(*name);
    }
    DriveNode& target = collection(moves ? *parent : changed.parent);
    if (moves) {
        checkAccepts(target);
        if (isWithin(target, key)) {
            throw Refusal(400, "invalid_request", "A collection cannot move into itself.");
        }
    }
    checkNameFree(target, name.value_or(changed.name), key);
    if (moves) {
        detach(changed);
        changed.parent = target.key;
        target.children.push_back(key);
    }
    if (name) {
        changed.name = *name;
    }
    recordChangeOf(changed);
    return changed;
}

void FakeDrive::deleteItem(const std::string& key) {
    std::lock_guard lock(mutex_);
    DriveNode& deleted = node(key);
    if (auto refusal = deletionRefusals_.find(key); refusal != deletionRefusals_.end()) {
        throw refusal->second;
    }
    if (deleted.parent.empty() || deleted.fixed) {
        throw forbidden("The item cannot be deleted.");
    }
    checkWritable(deleted);
    detach(deleted);
    eraseTree(key);
}

ChangesPage FakeDrive::changes(const std::string& cursor) const {
    std::lock_guard lock(mutex_);
    if (!settings_.endlessFeed) {
        return changes_.since(cursor, settings_.changesPageSize);
    }
    // The log's own cursor comes first; a round number after "/" makes each one new.
    ChangesPage page = changes_.since(cursor.substr(0, cursor.find('/')), settings_.changesPageSize);
    if (!page.resyncRequired) {
        page.more = true;
        page.cursor += "/" + std::to_string(++endlessFeedRounds_);
    }
    return page;
}

} // namespace testserver
