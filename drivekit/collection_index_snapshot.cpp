// The index file. A drive of a hundred thousand entries makes a file of tens of megabytes that is read at
// every start and rewritten after every change, so it is read as a stream of parse events straight into
// the records and written straight from them: a JSON document of the whole snapshot would cost more time
// than the parse itself and several times the file's size in memory. Entries follow the same rules as
// `DriveEntry::decode` and `DriveEntry::encode`.

#include "drivekit/collection_index.h"
#include "drivekit/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace drivekit {
namespace {

using Document = nlohmann::json;
using platform::foundation::Instant;
using platform::foundation::Url;

// The members of an entry object that the reader knows. Any other name maps to unknown and its
// value is skipped, so a file with additional members still loads.
enum class Field {
    key,
    kind,
    name,
    isCollection,
    fixed,
    canContain,
    size,
    mime,
    etag,
    version,
    readOnly,
    createdAt,
    modifiedAt,
    webUrl,
    unknown,
};

// These names must match what Writer::entry writes. A member written under a name that is absent
// here would be skipped on the next load without an error.
constexpr std::pair<std::string_view, Field> fieldNames[] = {
    {"key", Field::key},
    {"kind", Field::kind},
    {"name", Field::name},
    {"is_collection", Field::isCollection},
    {"fixed", Field::fixed},
    {"can_contain", Field::canContain},
    {"size", Field::size},
    {"mime", Field::mime},
    {"etag", Field::etag},
    {"version", Field::version},
    {"read_only", Field::readOnly},
    {"created_at", Field::createdAt},
    {"modified_at", Field::modifiedAt},
    {"web_url", Field::webUrl},
};

Field fieldNamed(std::string_view name) {
    for (const auto& [candidate, field] : fieldNames) {
        if (candidate == name) {
            return field;
        }
    }
    return Field::unknown;
}

// An entry as its members arrive; the required ones are checked when its object ends.
struct EntryInProgress {
    DriveEntry entry;
    bool hasKey = false;
    bool hasKind = false;
    bool hasName = false;
    bool hasIsCollection = false;
};

// A member of "records" while its object is open. Parent and entry may arrive in either order, so
// both stay optional until finishRecord checks them.
struct RecordInProgress {
    std::string key;
    std::optional<std::string> parent;
    std::optional<DriveEntry> entry;
};

} // namespace

// Turns the parse events of one index file into a snapshot. Each container on the stack knows what its
// members are; `expected_` says what the next value is for.
class CollectionIndex::Snapshot::Reader : public nlohmann::json_sax<Document> {
public:
    Snapshot take() { return std::move(snapshot_); }

    // Null clears an optional member, as if it were absent. Where a value is required, such as a
    // parent, a listing or an element of a key list, it ends the decoding.
    bool null() override {
        switch (expected_) {
        case Expected::cursor:
            snapshot_.cursor.reset();
            break;
        case Expected::dirty:
            snapshot_.dirty.reset();
            break;
        case Expected::pinned:
            snapshot_.pinned.reset();
            break;
        case Expected::entryField:
            nullField();
            break;
        case Expected::skipped:
            break;
        default:
            fail(DecodingError::Kind::valueNotFound, "the value is null");
        }
        return true;
    }

    bool boolean(bool value) override {
        // The skip test comes first because field_ may still hold the last entry member while an
        // unknown value is passed over.
        if (expected_ == Expected::skipped) {
            return true;
        }
        if (expected_ != Expected::entryField) {
            mismatch();
        }
        auto& entry = entry_.entry;
        switch (field_) {
        case Field::isCollection:
            entry.isCollection = value;
            entry_.hasIsCollection = true;
            break;
        case Field::fixed:
            entry.fixed = value;
            break;
        case Field::canContain:
            entry.canContain = value;
            break;
        case Field::readOnly:
            entry.readOnly = value;
            break;
        default:
            mismatch();
        }
        return true;
    }

    bool number_integer(number_integer_t value) override { return integer(value); }

    // The parser reports a whole number without a minus sign here. One above 9223372036854775807
    // is passed on as no value instead of failing at once, because it may belong to a skipped
    // member, where any number is acceptable.
    bool number_unsigned(number_unsigned_t value) override {
        if (value > number_unsigned_t(std::numeric_limits<std::int64_t>::max())) {
            return integer(std::nullopt);
        }
        return integer(std::int64_t(value));
    }

    // 3.0 and 1e3 count as whole numbers, 3.5 does not. The range is tested before the cast, as
    // converting a double outside the range of the integer type is undefined.
    bool number_float(number_float_t value, const string_t&) override {
        // 2^63 is the first double above the 64-bit range.
        bool whole = std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
                     value < 9223372036854775808.0;
        return integer(whole ? std::optional(std::int64_t(value)) : std::nullopt);
    }

    // expected_ is left as it is after a value: in an object the next key sets it anew, and in a
    // key list it has to stay keyListElement for the element that follows.
    bool string(string_t& value) override {
        switch (expected_) {
        case Expected::cursor:
            snapshot_.cursor = value;
            break;
        case Expected::parent:
            record_.parent = value;
            break;
        case Expected::keyListElement:
            keys_.push_back(value);
            break;
        case Expected::entryField:
            stringField(value);
            break;
        case Expected::skipped:
            break;
        default:
            mismatch();
        }
        return true;
    }

    bool binary(binary_t&) override { mismatch(); }

    bool start_object(std::size_t) override {
        switch (expected_) {
        case Expected::snapshot:
            enter(Container::snapshot);
            break;
        case Expected::records:
            // If the member appears twice, the later object replaces the earlier one instead of
            // adding to it.
            snapshot_.records.clear();
            hasRecords_ = true;
            enter(Container::records);
            break;
        case Expected::record:
            // The name stored by key() becomes the record's key, and a parent or entry left from
            // the previous record is cleared so that it cannot fill in for a missing one.
            record_ = RecordInProgress{std::move(memberKey_), std::nullopt, std::nullopt};
            enter(Container::record);
            break;
        case Expected::entry:
            // Starts from default values, so an optional member missing here cannot keep the value
            // of the entry before.
            entry_ = EntryInProgress{};
            enter(Container::entry);
            break;
        case Expected::listed:
            snapshot_.listed.clear();
            hasListed_ = true;
            enter(Container::listed);
            break;
        case Expected::skipped:
            enter(Container::skipped);
            break;
        default:
            mismatch();
        }
        return true;
    }

    // The innermost open container decides what a name means: "key" is a field inside an entry but
    // an ordinary record key inside "records". In a skipped object expected_ stays skipped,
    // whatever the name.
    bool key(string_t& name) override {
        switch (containers_.back()) {
        case Container::snapshot:
            expected_ = snapshotMember(name);
            break;
        case Container::records:
            memberKey_ = name;
            expected_ = Expected::record;
            break;
        case Container::record:
            expected_ = name == "parent"  ? Expected::parent
                        : name == "entry" ? Expected::entry
                                          : Expected::skipped;
            break;
        case Container::entry:
            field_ = fieldNamed(name);
            expected_ = field_ == Field::unknown ? Expected::skipped : Expected::entryField;
            break;
        case Container::listed:
            memberKey_ = name;
            expected_ = Expected::listing;
            break;
        default:
            break;
        }
        return true;
    }

    bool end_object() override {
        switch (containers_.back()) {
        case Container::snapshot:
            // Both members are required even when empty, whereas cursor, dirty and pinned may be
            // missing.
            if (!hasRecords_ || !hasListed_) {
                fail(DecodingError::Kind::keyNotFound,
                     hasRecords_ ? "no value for \"listed\"" : "no value for \"records\"");
            }
            break;
        case Container::record:
            finishRecord();
            break;
        case Container::entry:
            finishEntry();
            break;
        default:
            break;
        }
        leave();
        return true;
    }

    bool start_array(std::size_t) override {
        switch (expected_) {
        case Expected::listing:
        case Expected::dirty:
        case Expected::pinned:
            keyListTarget_ = expected_;
            keys_.clear();
            enter(Container::keyList);
            expected_ = Expected::keyListElement;
            break;
        case Expected::skipped:
            enter(Container::skipped);
            break;
        default:
            mismatch();
        }
        return true;
    }

    bool end_array() override {
        if (containers_.back() == Container::keyList) {
            finishKeyList();
        }
        leave();
        return true;
    }

    // Throwing here, as fail() does, means that the handlers either return true or throw, so
    // decode need not look at the result of sax_parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "", "The data is not valid JSON.");
    }

private:
    // The kinds of open object or array. A keyList is an array of keys, used for a child listing,
    // "dirty" and "pinned" alike; skipped covers both objects and arrays.
    enum class Container { snapshot, records, record, entry, listed, keyList, skipped };
    // What the next value is for. Reading {"records":{"a":{"parent":"p"}}} it runs through
    // snapshot, records, record and parent.
    enum class Expected {
        snapshot,
        cursor,
        records,
        listed,
        dirty,
        pinned,
        record,
        parent,
        entry,
        entryField,
        listing,
        keyListElement,
        skipped,
    };

    static Expected snapshotMember(std::string_view name) {
        if (name == "cursor") {
            return Expected::cursor;
        }
        if (name == "records") {
            return Expected::records;
        }
        if (name == "listed") {
            return Expected::listed;
        }
        if (name == "dirty") {
            return Expected::dirty;
        }
        if (name == "pinned") {
            return Expected::pinned;
        }
        return Expected::skipped;
    }

    void enter(Container container) { containers_.push_back(container); }

    // After a container ends, the next value of a key list is another element; inside anything skipped,
    // everything is skipped; elsewhere the next key decides.
    void leave() {
        containers_.pop_back();
        if (containers_.empty()) {
            expected_ = Expected::skipped;
        } else if (containers_.back() == Container::keyList) {
            expected_ = Expected::keyListElement;
        } else if (containers_.back() == Container::skipped) {
            expected_ = Expected::skipped;
        }
    }

    bool integer(std::optional<std::int64_t> value) {
        if (expected_ == Expected::skipped) {
            return true;
        }
        // Whole numbers belong to size and version only; in any other place a number is a type
        // error, even in a string member such as etag.
        if (expected_ != Expected::entryField || (field_ != Field::size && field_ != Field::version)) {
            mismatch();
        }
        if (!value) {
            fail(DecodingError::Kind::typeMismatch, "expected a whole number within 64 bits");
        }
        (field_ == Field::size ? entry_.entry.size : entry_.entry.version) = *value;
        return true;
    }

    void nullField() {
        auto& entry = entry_.entry;
        // A null flag reads as false and a null optional as absent. The four required members
        // fail; fail() does not return, so their case does not run on into the next.
        switch (field_) {
        case Field::key:
        case Field::kind:
        case Field::name:
        case Field::isCollection:
            fail(DecodingError::Kind::valueNotFound, "the value is null");
        case Field::fixed:
            entry.fixed = false;
            break;
        case Field::canContain:
            entry.canContain = false;
            break;
        case Field::readOnly:
            entry.readOnly = false;
            break;
        case Field::size:
            entry.size.reset();
            break;
        case Field::mime:
            entry.mime.reset();
            break;
        case Field::etag:
            entry.etag.reset();
            break;
        case Field::version:
            entry.version.reset();
            break;
        case Field::createdAt:
            entry.createdAt.reset();
            break;
        case Field::modifiedAt:
            entry.modifiedAt.reset();
            break;
        case Field::webUrl:
            entry.webUrl.reset();
            break;
        case Field::unknown:
            break;
        }
    }

    void stringField(const std::string& value) {
        auto& entry = entry_.entry;
        switch (field_) {
        case Field::key:
            entry.key = value;
            entry_.hasKey = true;
            break;
        case Field::kind:
            entry.kind = value;
            entry_.hasKind = true;
            break;
        case Field::name:
            entry.name = value;
            entry_.hasName = true;
            break;
        case Field::mime:
            entry.mime = value;
            break;
        case Field::etag:
            entry.etag = value;
            break;
        case Field::createdAt:
            entry.createdAt = instant(value);
            break;
        case Field::modifiedAt:
            entry.modifiedAt = instant(value);
            break;
        case Field::webUrl:
            entry.webUrl = Url::parse(value);
            break;
        default:
            mismatch();
        }
    }

    // One unreadable time ends the decoding of the whole file, and the constructor of
    // CollectionIndex then starts from an empty index.
    Instant instant(const std::string& text) const {
        auto parsed = drivekit::Json::parseTime(text);
        if (!parsed) {
            fail(DecodingError::Kind::dataCorrupted, "Not an ISO 8601 time: " + text);
        }
        return *parsed;
    }

    // The other members may be missing and then keep the defaults set when the entry began. The
    // finished entry is handed to record_, where finishRecord picks it up once the enclosing
    // object closes.
    void finishEntry() {
        if (!entry_.hasKey || !entry_.hasKind || !entry_.hasName || !entry_.hasIsCollection) {
            fail(DecodingError::Kind::keyNotFound, "a required member of the entry is missing");
        }
        record_.entry = std::move(entry_.entry);
    }

    void finishRecord() {
        if (!record_.parent || !record_.entry) {
            fail(DecodingError::Kind::keyNotFound,
                 record_.parent ? "no value for \"entry\"" : "no value for \"parent\"");
        }
        auto key = std::move(record_.key);
        // For a key that occurs twice the later record wins.
        snapshot_.records.insert_or_assign(std::move(key),
                                           Record(std::move(*record_.parent), std::move(*record_.entry)));
    }

    void finishKeyList() {
        switch (keyListTarget_) {
        case Expected::listing:
            snapshot_.listed.insert_or_assign(std::move(memberKey_), std::move(keys_));
            break;
        case Expected::dirty:
            snapshot_.dirty = std::move(keys_);
            break;
        default:
            snapshot_.pinned = std::move(keys_);
            break;
        }
        keys_ = {};
    }

    [[noreturn]] void mismatch() const {
        fail(DecodingError::Kind::typeMismatch, "the value has the wrong type");
    }

    // The path names the record being read, as in records.abc, to tell which one of many stopped
    // the load.
    [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const {
        std::string path;
        if (!record_.key.empty()) {
            path = "records." + record_.key;
        }
        throw DecodingError(kind, path, std::move(description));
    }

    Snapshot snapshot_;
    std::vector<Container> containers_;
    Expected expected_ = Expected::snapshot;
    Field field_ = Field::unknown;
    // The name of the latest member of "records" or "listed", kept until its object or array takes
    // it.
    std::string memberKey_;
    RecordInProgress record_;
    EntryInProgress entry_;
    Expected keyListTarget_ = Expected::listing;
    std::vector<std::string> keys_;
    // These tell an empty object, which is accepted, from a missing member, which is not.
    bool hasRecords_ = false;
    bool hasListed_ = false;
};

// Writes the snapshot as compact JSON in one pass.
class CollectionIndex::Snapshot::Writer {
public:
    // The capacity is the smaller of two estimates. With a hint of 16000 and 10 records these are
    // 17000 and 14336 bytes, so 14336 is reserved; if the text turns out longer, the string grows
    // by itself.
    std::string write(const Snapshot& snapshot, std::size_t sizeHint) {
        // The last size plus a little for growth, unless the records have shrunk far below it.
        out_.reserve(std::min(sizeHint + sizeHint / 16, snapshot.records.size() * 1024 + 4096));
        out_ += '{';
        // The comma follows the cursor because "records" comes next in any case; before "dirty"
        // and "pinned" it comes first, since either may be left out.
        if (snapshot.cursor) {
            name("cursor");
            string(*snapshot.cursor);
            out_ += ',';
        }
        name("records");
        out_ += '{';
        bool first = true;
        for (const auto& [key, record] : snapshot.records) {
            separate(first);
            name(key);
            out_ += '{';
            name("parent");
            string(record.parent);
            out_ += ',';
            name("entry");
            entry(record.entry);
            out_ += '}';
        }
        out_ += "},";
        name("listed");
        out_ += '{';
        first = true;
        for (const auto& [collection, children] : snapshot.listed) {
            separate(first);
            name(collection);
            keys(children);
        }
        out_ += '}';
        if (snapshot.dirty) {
            out_ += ',';
            name("dirty");
            keys(*snapshot.dirty);
        }
        if (snapshot.pinned) {
            out_ += ',';
            name("pinned");
            keys(*snapshot.pinned);
        }
        out_ += '}';
        // Moving avoids a copy of the whole text, which a plain return of a member would make. It
        // leaves out_ in an unspecified state, so a Writer is good for one call.
        return std::move(out_);
    }

private:
    void entry(const DriveEntry& entry) {
        out_ += '{';
        member("key", entry.key);
        member("kind", entry.kind);
        member("name", entry.name);
        member("is_collection", entry.isCollection);
        member("fixed", entry.fixed);
        member("can_contain", entry.canContain);
        optionalMember("size", entry.size);
        optionalMember("mime", entry.mime);
        optionalMember("etag", entry.etag);
        optionalMember("version", entry.version);
        member("read_only", entry.readOnly);
        if (entry.createdAt) {
            member("created_at", drivekit::Json::formatTime(*entry.createdAt));
        }
        if (entry.modifiedAt) {
            member("modified_at", drivekit::Json::formatTime(*entry.modifiedAt));
        }
        if (entry.webUrl) {
            member("web_url", entry.webUrl->absoluteString());
        }
        // The last member's comma becomes the brace: "read_only":false, turns into
        // "read_only":false}. This relies on at least one member having been written, which the
        // required ones ensure.
        out_.back() = '}';
    }

    template <typename T>
    void optionalMember(std::string_view memberName, const std::optional<T>& value) {
        if (value) {
            member(memberName, *value);
        }
    }

    // Every member ends with a comma; the entry's closing brace replaces the last one.
    void member(std::string_view memberName, std::string_view value) {
        name(memberName);
        string(value);
        out_ += ',';
    }
    // A string literal passed as the value would choose this overload, because a pointer converts
    // to bool more readily than to string_view. Pass a std::string or a string_view for text.
    void member(std::string_view memberName, bool value) {
        name(memberName);
        out_ += value ? "true," : "false,";
    }
    void member(std::string_view memberName, std::int64_t value) {
        name(memberName);
        // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room and its error code is not checked.
        char digits[24];
        auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        out_.append(digits, end);
        out_ += ',';
    }

    void keys(const std::vector<std::string>& list) {
        out_ += '[';
        bool first = true;
        for (const auto& key : list) {
            separate(first);
            string(key);
        }
        out_ += ']';
    }

    void name(std::string_view text) {
        string(text);
        out_ += ':';
    }

    // Plain printable ASCII is written as it stands; anything else goes through the JSON library, which
    // escapes it and, as for every other file of ours, throws for text that is not UTF-8.
    void string(std::string_view text) {
        // Bytes of 0x80 and above fail the test on either kind of platform: as negative numbers
        // they are below 0x20 where char is signed, and above 0x7f where it is not. An empty text
        // passes and is written as two quotes.
        bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
        if (plain) {
            out_ += '"';
            out_ += text;
            out_ += '"';
        } else {
            out_ += drivekit::Json::serialize(Document(std::string(text)));
        }
    }

    // Writes the comma before each element but the first: three keys get two commas, and an empty
    // list gets none.
    void separate(bool& first) {
        if (!first) {
            out_ += ',';
        }
        first = false;
    }

    std::string out_;
};

CollectionIndex::Snapshot CollectionIndex::Snapshot::empty() {
    Snapshot snapshot;
    // The lists are present though empty, so a new index writes them as [], whereas none would
    // leave them out.
    snapshot.dirty.emplace();
    snapshot.pinned.emplace();
    return snapshot;
}

CollectionIndex::Snapshot CollectionIndex::Snapshot::decode(std::string_view bytes) {
    // The reader fills its own snapshot, and an exception discards it with the reader, so the
    // caller gets either the whole index or nothing. Text after the closing brace is also a parse
    // error.
    Reader reader;
    Document::sax_parse(bytes, &reader);
    return reader.take();
}

std::string CollectionIndex::Snapshot::encode(std::size_t sizeHint) const {
    return Writer().write(*this, sizeHint);
}

} // namespace drivekit
