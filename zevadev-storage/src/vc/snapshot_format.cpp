/*
 * Turns snapshot manifests and chunk payloads into JSON text and reads that text back. On the way
 * out, the write functions share one Writer, which appends to a single string and tracks whether a
 * comma is due. On the way in, parse_text builds a JSON tree, Record maps each object or array
 * onto a fixed key list, and the read functions convert values by their index in that list. The
 * key names, their order and the variant names therefore have to agree between the two halves.
 * Reading stops at the first bad value and returns an error instead of a partial result.
 */
#include "zevadev/storage/vc/snapshot_format.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <span>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

template <class T>
using Result = std::expected<T, StorageError>;

// The returned text is what goes into a manifest, and read_manifest_chunk compares against the
// same three literals. A new kind has to be added in both places, or written manifests will be
// refused on reading.
std::string_view chunk_kind_text(ChunkKind kind) noexcept {
    switch (kind) {
        case ChunkKind::schema:
            return "schema";
        case ChunkKind::views:
            return "views";
        case ChunkKind::row_page:
            return "row_page";
    }
    // Reached only when `kind` holds a value outside the listed enumerators; it gives the function
    // a defined result in that case.
    return "row_page";
}

std::string_view chunk_compression_text(ChunkCompression compression) noexcept {
    return compression == ChunkCompression::zstd ? "zstd" : "plain";
}

namespace {

// ---- writing ----

class Writer {
public:
    // Holds a reference to `out` and only appends to it, so the string must outlive the writer and
    // anything already in it stays.
    explicit Writer(std::string& out) : out_(out) {}
    void open() {
        // Starting an object resets the comma state, so the first key inside gets no leading
        // comma. The enclosing object's state is overwritten here, which is why inner records
        // followed by further keys go through nested().
        out_.push_back('{');
        first_ = true;
    }
    void close() { out_.push_back('}'); }
    // Leaves the output just after the colon, so the caller must write exactly one value next.
    // Every named write goes through here, which keeps the comma logic in one place.
    void key(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        json::write_string(name, out_);
        out_.push_back(':');
    }
    void str(std::string_view name, std::string_view value) {
        key(name);
        json::write_string(value, out_);
    }
    template <class N>
    void num(std::string_view name, N value) {
        key(name);
        append_number(value);
    }
    void boolean(std::string_view name, bool value) {
        key(name);
        out_ += value ? "true" : "false";
    }
    void strings(std::string_view name, const std::vector<std::string>& items) {
        key(name);
        out_.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_.push_back(',');
            json::write_string(items[i], out_);
        }
        out_.push_back(']');
    }
    void optional_strings(std::string_view name,
                          const std::vector<std::optional<std::string>>& items) {
        key(name);
        out_.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_.push_back(',');
            // An empty optional becomes a bare null and keeps its slot, so positions in the list
            // survive a round trip. An empty string is written as "" and stays distinct from null.
            if (items[i]) {
                json::write_string(*items[i], out_);
            } else {
                out_ += "null";
            }
        }
        out_.push_back(']');
    }
    // A nested record or array written by `body`, which starts with the writer at a value.
    template <class F>
    void nested(std::string_view name, F&& body) {
        key(name);
        // Saved after key(), so it is false by now and the next key of the outer object gets its
        // comma. Without the restore, a segment with no columns would leave first_ true after
        // `"columns":{}`, and the following "verbatim" key would be joined on with no comma.
        const bool outer = first_;
        body();
        first_ = outer;
    }
    // Writes the bare digits with no key or comma, so it also serves for array elements such as
    // the gaps of Members.
    template <class N>
    void append_number(N value) {
        // A 64-bit integer needs at most 20 characters, for example -9223372036854775808, so 24 is
        // enough and the conversion cannot run out of room. to_chars adds no terminator, hence the
        // append up to r.ptr.
        std::array<char, 24> buf{};
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
        out_.append(buf.data(), r.ptr);
    }
    // Gives direct access to the string for raw output. Text added this way bypasses first_, so
    // the caller is responsible for keeping the JSON well formed.
    std::string& out() { return out_; }

private:
    std::string& out_;
    bool first_ = true;
};

// Places the commas between elements itself, by index, and does not use first_. `one` must write
// exactly one value and no separator; two gaps 3 and 5 come out as [3,5], and an empty vector as
// [].
template <class Item, class F>
void write_array(Writer& w, const std::vector<Item>& items, F&& one) {
    w.out().push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) w.out().push_back(',');
        one(items[i]);
    }
    w.out().push_back(']');
}

void write_table(Writer& w, const TableDefinition& table) {
    w.open();
    w.str("id", table.id);
    w.str("name", table.name);
    w.nested("fields", [&] {
        write_array(w, table.fields, [&](const model::Field& field) {
            w.open();
            w.str("id", field.id);
            w.str("key", field.key);
            w.str("label", field.label);
            w.key("field_type");
            // The type is already JSON text, so it is spliced in raw after the key. Passing it
            // through str() would turn it into a quoted string, which read_field would then hand
            // on as a string and not as the original value.
            w.out() += field_type_json_text(field.field_type);
            w.close();
        });
    });
    w.close();
}

void write_view(Writer& w, const PayloadView& view) {
    w.open();
    w.str("id", view.id);
    w.str("name", view.name);
    w.boolean("is_default", view.is_default);
    w.str("filter_json", view.filter_json);
    w.str("sort_json", view.sort_json);
    // Left out entirely when there is no value, while an empty list is written as []. read_view
    // keeps the two apart: absent gives none, [] gives a present but empty list.
    if (view.hidden_field_ids) w.strings("hidden_field_ids", *view.hidden_field_ids);
    w.close();
}

void write_segment(Writer& w, const SegmentRef& segment) {
    w.open();
    w.str("members", segment.members);
    // The columns object has data as its keys, not a fixed set, so read_segment walks its members
    // directly instead of opening it as a Record.
    w.nested("columns", [&] {
        w.open();
        for (const auto& [key, hash] : segment.columns) w.str(key, hash);  // std::map: byte order
        w.close();
    });
    if (segment.verbatim) w.str("verbatim", *segment.verbatim);
    w.close();
}

// Visitor that writes one payload as a key naming the variant, followed by an object with its
// contents. encode_chunk_payload supplies the outer braces, giving for example
// {"Schema":{"table":{...}}}. std::visit needs an overload for each alternative of ChunkPayload,
// and read_variant needs a branch with the same name and keys.
struct PayloadWriter {
    Writer& w;
    void operator()(const payload::Schema& p) {
        // key() and open() are used here without nested() because the variant is the only member
        // of the outer object, so no later key depends on the outer comma state.
        w.key("Schema");
        w.open();
        w.nested("table", [&] { write_table(w, p.table); });
        w.close();
    }
    void operator()(const payload::Views& p) {
        w.key("Views");
        w.open();
        w.nested("views", [&] {
            write_array(w, p.views, [&](const PayloadView& v) { write_view(w, v); });
        });
        w.close();
    }
    void operator()(const payload::RowPage& p) {
        w.key("RowPage");
        w.open();
        w.str("table_id", p.table_id);
        w.nested("rows", [&] {
            write_array(w, p.rows, [&](const StoredRow& row) {
                w.open();
                w.str("id", row.id);
                w.num("position", row.position);
                w.str("fields", row.fields);
                w.close();
            });
        });
        w.close();
    }
    void operator()(const payload::Members& p) {
        w.key("Members");
        w.open();
        w.str("table_id", p.table_id);
        w.strings("ids", p.ids);
        w.nested("gaps", [&] {
            // The gaps are plain numbers, so they go through append_number; num() would write a
            // key inside the array.
            write_array(w, p.gaps, [&](std::int64_t gap) { w.append_number(gap); });
        });
        w.close();
    }
    void operator()(const payload::Column& p) {
        w.key("Column");
        w.open();
        w.str("table_id", p.table_id);
        w.str("key", p.key);
        w.optional_strings("values", p.values);
        w.close();
    }
    void operator()(const payload::Verbatim& p) {
        w.key("Verbatim");
        w.open();
        w.str("table_id", p.table_id);
        w.optional_strings("texts", p.texts);
        w.close();
    }
    void operator()(const payload::SegmentIndex& p) {
        w.key("SegmentIndex");
        w.open();
        w.str("table_id", p.table_id);
        w.nested("segments", [&] {
            write_array(w, p.segments, [&](const SegmentRef& s) { write_segment(w, s); });
        });
        w.close();
    }
};

// ---- reading ----

StorageError failed() { return StorageError::storage_failed(); }

// One record, given as an object or as an array of its values in key order. Optional keys come
// last; in the array form trailing ones may be left off.
class Record {
public:
    // Maps `value` onto slots that follow the order of `keys`, so callers fetch fields by index.
    // The first `required` keys must be present. The slots point into the parsed tree, which must
    // outlive the Record. Presence is all that is checked here: a required key holding null
    // passes, and is refused later when get() returns nullptr to a read function.
    static Result<Record> open(const json::Value& value, std::span<const std::string_view> keys,
                               std::size_t required, bool known_keys_only = false) {
        Record r;
        r.values_.assign(keys.size(), nullptr);
        if (value.is_array()) {
            const auto& items = value.items();
            // With the view's six keys, five of them required, an array of 5 or 6 values is
            // accepted and one of 4 or 7 is refused. With 5, the last slot stays nullptr, just as
            // if the key had been absent from an object.
            if (items.size() < required || items.size() > keys.size())
                return std::unexpected(failed());
            for (std::size_t i = 0; i < items.size(); ++i) r.values_[i] = &items[i];
        } else if (value.is_object()) {
            for (const auto& member : value.members()) {
                std::size_t i = 0;
                while (i < keys.size() && keys[i] != member.key) ++i;
                if (i == keys.size()) {
                    // Unknown object keys are skipped by default, so extra keys do not stop a
                    // record from being read. Records opened with known_keys_only fail instead.
                    if (known_keys_only) return std::unexpected(failed());
                    continue;
                }
                // A repeated key would overwrite the earlier slot here, but parse_text asks the
                // parser to reject duplicates before a Record is opened.
                r.values_[i] = &member.value;
            }
            for (std::size_t i = 0; i < required; ++i) {
                if (r.values_[i] == nullptr) return std::unexpected(failed());
            }
        } else {
            return std::unexpected(failed());
        }
        return r;
    }
    // Absent or null: none (only optional keys may be absent once open succeeded).
    const json::Value* get(std::size_t i) const {
        const json::Value* v = values_[i];
        return v != nullptr && !v->is_null() ? v : nullptr;
    }
    // Unlike get(), keeps an explicit null apart from an absent key, for fields where null has to
    // be an error.
    const json::Value* raw(std::size_t i) const { return values_[i]; }

private:
    std::vector<const json::Value*> values_;
};

// The scalar readers accept nullptr and treat it as a failure, so the result of Record::get can be
// passed straight in and a null in a required field is refused.
Result<std::string> read_str(const json::Value* v) {
    if (v == nullptr || !v->is_string()) return std::unexpected(failed());
    return v->as_string();
}

Result<std::int64_t> read_i64(const json::Value* v) {
    if (v == nullptr || !v->is_integer()) return std::unexpected(failed());
    // Being an integer is not enough: the conversion can still yield nothing, and that is reported
    // as an error too.
    auto n = v->as_i64();
    if (!n) return std::unexpected(failed());
    return *n;
}

Result<std::uint64_t> read_u64(const json::Value* v) {
    // The sign is tested on the number's text, so every negative is refused, including -0, whose
    // value alone would look like an ordinary zero.
    if (v == nullptr || !v->is_integer() || v->number_text().starts_with('-'))
        return std::unexpected(failed());
    auto n = v->as_u64();
    if (!n) return std::unexpected(failed());
    return *n;
}

Result<bool> read_bool(const json::Value* v) {
    if (v == nullptr || !v->is_bool()) return std::unexpected(failed());
    return v->as_bool();
}

Result<std::vector<std::string>> read_strings(const json::Value* v) {
    if (v == nullptr || !v->is_array()) return std::unexpected(failed());
    std::vector<std::string> out;
    out.reserve(v->items().size());
    for (const auto& item : v->items()) {
        // One element that is not a string, null included, fails the whole list.
        // read_optional_strings is the variant that lets null through.
        if (!item.is_string()) return std::unexpected(failed());
        out.push_back(item.as_string());
    }
    return out;
}

Result<std::vector<std::optional<std::string>>> read_optional_strings(const json::Value* v) {
    if (v == nullptr || !v->is_array()) return std::unexpected(failed());
    std::vector<std::optional<std::string>> out;
    out.reserve(v->items().size());
    for (const auto& item : v->items()) {
        if (item.is_null()) {
            out.emplace_back();
        } else if (item.is_string()) {
            out.emplace_back(item.as_string());
        } else {
            return std::unexpected(failed());
        }
    }
    return out;
}

// Applies `one` to each element in order and keeps that order in the result. The first failing
// element ends the read with its own error, and the elements collected so far are dropped.
template <class T, class F>
Result<std::vector<T>> read_list(const json::Value* v, F&& one) {
    if (v == nullptr || !v->is_array()) return std::unexpected(failed());
    std::vector<T> out;
    out.reserve(v->items().size());
    for (const auto& item : v->items()) {
        auto read = one(item);
        if (!read) return std::unexpected(read.error());
        out.push_back(std::move(*read));
    }
    return out;
}

// Unwraps a Result into `target`, or returns its error from the enclosing function.
#define ZV_READ(target, expr)                                      \
    do {                                                           \
        auto read_ = (expr);                                       \
        if (!read_) return std::unexpected(std::move(read_).error()); \
        target = std::move(*read_);                                \
    } while (false)

// The indexes passed to get() follow the order of `keys`. Reordering that array changes which
// value lands in which member, and also changes the accepted array form.
Result<model::Field> read_field(const json::Value& v) {
    static constexpr std::array<std::string_view, 4> keys{"id", "key", "label", "field_type"};
    auto r = Record::open(v, keys, 4);
    if (!r) return std::unexpected(r.error());
    model::Field field;
    ZV_READ(field.id, read_str(r->get(0)));
    ZV_READ(field.key, read_str(r->get(1)));
    ZV_READ(field.label, read_str(r->get(2)));
    const json::Value* type = r->get(3);
    if (type == nullptr) return std::unexpected(failed());
    // The field type can be any JSON shape its own parser understands, so the subtree is turned
    // back into text and handed over. This mirrors write_table, which embeds that type's text
    // unquoted.
    auto parsed = model::FieldType::deserialize(json::to_compact(*type));
    if (!parsed) return std::unexpected(failed());
    field.field_type = std::move(*parsed);
    return field;
}

Result<TableDefinition> read_table(const json::Value& v) {
    static constexpr std::array<std::string_view, 3> keys{"id", "name", "fields"};
    auto r = Record::open(v, keys, 3);
    if (!r) return std::unexpected(r.error());
    TableDefinition table;
    ZV_READ(table.id, read_str(r->get(0)));
    ZV_READ(table.name, read_str(r->get(1)));
    ZV_READ(table.fields, read_list<model::Field>(r->get(2), read_field));
    return table;
}

Result<PayloadView> read_view(const json::Value& v) {
    static constexpr std::array<std::string_view, 6> keys{
        "id", "name", "is_default", "filter_json", "sort_json", "hidden_field_ids"};
    auto r = Record::open(v, keys, 5);
    if (!r) return std::unexpected(r.error());
    PayloadView view;
    ZV_READ(view.id, read_str(r->get(0)));
    ZV_READ(view.name, read_str(r->get(1)));
    ZV_READ(view.is_default, read_bool(r->get(2)));
    ZV_READ(view.filter_json, read_str(r->get(3)));
    ZV_READ(view.sort_json, read_str(r->get(4)));
    // get() gives nullptr for both an absent key and an explicit null, so either leaves
    // hidden_field_ids unset. Any other value must be an array of strings.
    if (r->get(5) != nullptr) {
        std::vector<std::string> hidden;
        ZV_READ(hidden, read_strings(r->get(5)));
        view.hidden_field_ids = std::move(hidden);
    }
    return view;
}

Result<StoredRow> read_row(const json::Value& v) {
    static constexpr std::array<std::string_view, 3> keys{"id", "position", "fields"};
    auto r = Record::open(v, keys, 3);
    if (!r) return std::unexpected(r.error());
    StoredRow row;
    ZV_READ(row.id, read_str(r->get(0)));
    ZV_READ(row.position, read_i64(r->get(1)));
    ZV_READ(row.fields, read_str(r->get(2)));
    return row;
}

Result<SegmentRef> read_segment(const json::Value& v) {
    static constexpr std::array<std::string_view, 3> keys{"members", "columns", "verbatim"};
    // Two required keys, with "verbatim" optional, and unknown keys refused. This is the only
    // record here opened that strictly, so adding a segment key makes this reader reject the new
    // text until the key is listed.
    auto r = Record::open(v, keys, 2, true);
    if (!r) return std::unexpected(r.error());
    SegmentRef segment;
    ZV_READ(segment.members, read_str(r->get(0)));
    const json::Value* columns = r->get(1);
    // Only the object form is accepted for the columns, because the keys are data and an array
    // would lose them.
    if (columns == nullptr || !columns->is_object()) return std::unexpected(failed());
    for (const auto& member : columns->members()) {
        if (!member.value.is_string()) return std::unexpected(failed());
        segment.columns.emplace(member.key, member.value.as_string());
    }
    if (r->get(2) != nullptr) {
        std::string verbatim;
        ZV_READ(verbatim, read_str(r->get(2)));
        segment.verbatim = std::move(verbatim);
    }
    return segment;
}

Result<ManifestChunk> read_manifest_chunk(const json::Value& v) {
    static constexpr std::array<std::string_view, 4> keys{"hash", "kind", "size_bytes",
                                                          "compression"};
    auto r = Record::open(v, keys, 4);
    if (!r) return std::unexpected(r.error());
    ManifestChunk chunk;
    ZV_READ(chunk.hash, read_str(r->get(0)));
    std::string kind;
    ZV_READ(kind, read_str(r->get(1)));
    // The kind and compression names are matched exactly, and an unknown one is an error with no
    // fallback, unlike an unknown key in the same record.
    if (kind == "schema") {
        chunk.kind = ChunkKind::schema;
    } else if (kind == "views") {
        chunk.kind = ChunkKind::views;
    } else if (kind == "row_page") {
        chunk.kind = ChunkKind::row_page;
    } else {
        return std::unexpected(failed());
    }
    ZV_READ(chunk.size_bytes, read_u64(r->get(2)));
    std::string compression;
    ZV_READ(compression, read_str(r->get(3)));
    if (compression == "zstd") {
        chunk.compression = ChunkCompression::zstd;
    } else if (compression == "plain") {
        chunk.compression = ChunkCompression::plain;
    } else {
        return std::unexpected(failed());
    }
    return chunk;
}

Result<json::Value> parse_text(std::string_view text) {
    json::ParseOptions options;
    // Caps the nesting, so deeply nested input ends in a parse error and not in unbounded depth.
    options.max_depth = 127;
    options.duplicate_keys = json::DuplicateKeys::Reject;
    auto value = json::parse(text, options);
    if (!value) return std::unexpected(failed());
    return std::move(*value);
}

// Chooses the payload type by the name that PayloadWriter wrote; an unknown name falls through to
// the error at the end. `v` is the value under that name and may itself be in object or array
// form, so {"Views":[[]]} reads as Views with an empty list.
Result<ChunkPayload> read_variant(std::string_view name, const json::Value& v) {
    if (name == "Schema") {
        static constexpr std::array<std::string_view, 1> keys{"table"};
        auto r = Record::open(v, keys, 1);
        if (!r) return std::unexpected(r.error());
        payload::Schema p;
        // read_table takes a reference, so a null table has to be caught before the pointer is
        // dereferenced. The other variants pass pointers to readers that do this check themselves.
        if (r->get(0) == nullptr) return std::unexpected(failed());
        ZV_READ(p.table, read_table(*r->get(0)));
        return p;
    }
    if (name == "Views") {
        static constexpr std::array<std::string_view, 1> keys{"views"};
        auto r = Record::open(v, keys, 1);
        if (!r) return std::unexpected(r.error());
        payload::Views p;
        ZV_READ(p.views, read_list<PayloadView>(r->get(0), read_view));
        return p;
    }
    if (name == "RowPage") {
        static constexpr std::array<std::string_view, 2> keys{"table_id", "rows"};
        auto r = Record::open(v, keys, 2);
        if (!r) return std::unexpected(r.error());
        payload::RowPage p;
        ZV_READ(p.table_id, read_str(r->get(0)));
        ZV_READ(p.rows, read_list<StoredRow>(r->get(1), read_row));
        return p;
    }
    if (name == "Members") {
        static constexpr std::array<std::string_view, 3> keys{"table_id", "ids", "gaps"};
        auto r = Record::open(v, keys, 3);
        if (!r) return std::unexpected(r.error());
        payload::Members p;
        ZV_READ(p.table_id, read_str(r->get(0)));
        ZV_READ(p.ids, read_strings(r->get(1)));
        // read_i64 takes a pointer while read_list passes a reference, so the lambda adapts one to
        // the other. A null gap fails, as it is not an integer.
        ZV_READ(p.gaps, read_list<std::int64_t>(
                            r->get(2), [](const json::Value& item) { return read_i64(&item); }));
        return p;
    }
    if (name == "Column") {
        static constexpr std::array<std::string_view, 3> keys{"table_id", "key", "values"};
        auto r = Record::open(v, keys, 3);
        if (!r) return std::unexpected(r.error());
        payload::Column p;
        ZV_READ(p.table_id, read_str(r->get(0)));
        ZV_READ(p.key, read_str(r->get(1)));
        ZV_READ(p.values, read_optional_strings(r->get(2)));
        return p;
    }
    if (name == "Verbatim") {
        static constexpr std::array<std::string_view, 2> keys{"table_id", "texts"};
        auto r = Record::open(v, keys, 2);
        if (!r) return std::unexpected(r.error());
        payload::Verbatim p;
        ZV_READ(p.table_id, read_str(r->get(0)));
        ZV_READ(p.texts, read_optional_strings(r->get(1)));
        return p;
    }
    if (name == "SegmentIndex") {
        static constexpr std::array<std::string_view, 2> keys{"table_id", "segments"};
        auto r = Record::open(v, keys, 2);
        if (!r) return std::unexpected(r.error());
        payload::SegmentIndex p;
        ZV_READ(p.table_id, read_str(r->get(0)));
        ZV_READ(p.segments, read_list<SegmentRef>(r->get(1), read_segment));
        return p;
    }
    return std::unexpected(failed());
}

}  // namespace

std::string encode_snapshot_manifest(const SnapshotManifest& manifest) {
    std::string out;
    // A rough size estimate to cut down on reallocations; the string still grows if the text is
    // longer.
    out.reserve(256 + manifest.chunks.size() * 128);
    Writer w(out);
    w.open();
    w.num("format_version", manifest.format_version);
    w.str("table_id", manifest.table_id);
    w.str("schema_hash", manifest.schema_hash);
    w.str("views_hash", manifest.views_hash);
    w.num("row_count", manifest.row_count);
    w.num("field_count", manifest.field_count);
    w.num("created_at_utc_ms", manifest.created_at_utc_ms);
    w.nested("chunks", [&] {
        write_array(w, manifest.chunks, [&](const ManifestChunk& chunk) {
            w.open();
            w.str("hash", chunk.hash);
            w.str("kind", chunk_kind_text(chunk.kind));
            w.num("size_bytes", chunk.size_bytes);
            w.str("compression", chunk_compression_text(chunk.compression));
            w.close();
        });
    });
    // An empty index is left out, which the parser accepts because the key is optional.
    if (!manifest.segment_index.empty()) w.strings("segment_index", manifest.segment_index);
    w.close();
    return out;
}

// The first eight keys are required and the last two may be missing. An array of 8 to 10 values in
// this order is accepted as well as an object.
Result<SnapshotManifest> parse_snapshot_manifest(std::string_view text) {
    auto value = parse_text(text);
    if (!value) return std::unexpected(value.error());
    static constexpr std::array<std::string_view, 10> keys{
        "format_version", "table_id",          "schema_hash", "views_hash",     "row_count",
        "field_count",    "created_at_utc_ms", "chunks",      "first_position", "segment_index"};
    auto r = Record::open(*value, keys, 8);
    if (!r) return std::unexpected(r.error());
    SnapshotManifest m;
    std::uint64_t format = 0;
    ZV_READ(format, read_u64(r->get(0)));
    // Checked before the narrowing cast: 4294967296 would otherwise wrap to 0 and pass as a
    // different version.
    if (format > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(failed());
    m.format_version = static_cast<std::uint32_t>(format);
    ZV_READ(m.table_id, read_str(r->get(1)));
    ZV_READ(m.schema_hash, read_str(r->get(2)));
    ZV_READ(m.views_hash, read_str(r->get(3)));
    ZV_READ(m.row_count, read_u64(r->get(4)));
    ZV_READ(m.field_count, read_u64(r->get(5)));
    ZV_READ(m.created_at_utc_ms, read_i64(r->get(6)));
    ZV_READ(m.chunks, read_list<ManifestChunk>(r->get(7), read_manifest_chunk));
    // These two refuse null: present means a value of their type.
    if (r->raw(8) != nullptr) ZV_READ(m.first_position, read_i64(r->raw(8)));
    // Being a single do/while statement lets ZV_READ stand as an unbraced if body. An absent key
    // skips the read and leaves the member at its default.
    if (r->raw(9) != nullptr) ZV_READ(m.segment_index, read_strings(r->raw(9)));
    return m;
}

Result<std::string> encode_chunk_payload(const ChunkPayload& payload) {
    std::string out;
    out.reserve(128);
    Writer w(out);
    w.open();
    // Writes the single member of the object opened above, picked by the alternative that
    // `payload` holds.
    std::visit(PayloadWriter{w}, payload);
    w.close();
    return out;
}

Result<ChunkPayload> parse_chunk_payload(std::string_view bytes) {
    // Checked before parsing so that bytes that are not text give invalid_value, while malformed
    // JSON or a wrong shape gives storage_failed.
    if (!json::is_valid_utf8(bytes)) return std::unexpected(StorageError::invalid_value("vc cas chunk"));
    auto value = parse_text(bytes);
    if (!value) return std::unexpected(value.error());
    // Exactly one member is required, since its key names the variant. This also rules out an
    // empty object before front() is called.
    if (!value->is_object() || value->members().size() != 1) return std::unexpected(failed());
    const auto& member = value->members().front();
    return read_variant(member.key, member.value);
}

}  // namespace zevadev::storage
