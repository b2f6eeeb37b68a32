#pragma once

// The program's one JSON module: a value tree, a reader, compact and pretty writers and the
// helpers with which typed readers word their errors.
//
// Invariants of the value tree:
//  1. A number keeps the exact text it was read from (or built with): "12.50", "-0" and 1e400
//     pass through a read and a write unchanged. Integer access is exact over the i64 and u64
//     ranges; the double view is the nearest double.
//  2. An object keeps its members in document order (insertion order when built in memory) and
//     may hold a key more than once; lookups find the first member with the key.
//  3. Every string is UTF-8 when it came from the reader; the writers copy string bytes as they
//     are.
//  4. Reading, writing, comparing, copying and destroying a tree never recurse deeper than a
//     small fixed bound, so a deep document from outside cannot overflow the stack.
//
// Source positions: a value read from text remembers the byte offsets where it begins and (for
// arrays and objects) where its closing bracket stands. Errors turn an offset into a 1-based
// line and a 1-based column counted in characters (Unicode scalar values) from the start of the
// line; an error at the end of the input points one past its last character.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zevadev::platform::json {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// The offset of a value built in memory rather than read from text.
inline constexpr std::uint32_t no_offset = UINT32_MAX;

struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// A reading or syntax error. `message` never holds the position; `text()` adds it.
struct Error {
    std::string message;
    std::optional<Position> position;

    // The message followed by " at line L column C" when the position is known.
    std::string text() const;
    friend bool operator==(const Error&, const Error&) = default;
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
public:
    Value() noexcept = default;  // null
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    static Value null() { return Value{}; }
    static Value boolean(bool b);
    static Value string(std::string s);
    static Value array(Array items = {});
    static Value object(Object members = {});
    static Value from_i64(std::int64_t n);
    static Value from_u64(std::uint64_t n);
    // A finite double in the program's number layout (42.0, 1e+16, -0.0); asserts finiteness.
    static Value from_double(double d);
    // A number with the given text; fails unless the text is one JSON number.
    static std::expected<Value, Error> number(std::string_view text);

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::Null; }
    bool is_bool() const noexcept { return kind_ == Kind::Boolean; }
    bool is_number() const noexcept { return kind_ == Kind::Number; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }

    // Accessors below assert the kind.
    bool as_bool() const;
    const std::string& as_string() const;
    std::string& as_string();
    const std::string& number_text() const;
    const Array& items() const;
    Array& items();
    const Object& members() const;
    Object& members();

    // Number views. The integer views accept only integer text (optional minus, digits) that
    // fits the type; 1.0 and 1e2 are not integers here.
    bool is_integer() const noexcept;
    std::optional<std::int64_t> as_i64() const noexcept;
    std::optional<std::uint64_t> as_u64() const noexcept;
    // The nearest double; ±infinity when the magnitude is too large (1e400), ±0 when too small.
    double as_double() const noexcept;
    // The nearest double when it is finite.
    std::optional<double> as_finite_double() const noexcept;

    // Elements of an array or members of an object; 0 for every other kind.
    std::size_t size() const noexcept;
    // The first member with the key, or null when absent or when this is not an object.
    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;
    // Appends to an array (asserts the kind).
    Value& push_back(Value v);
    // Appends a member to an object without looking for the key (asserts the kind).
    Value& append(std::string key, Value v);
    // Replaces the first member with the key, or appends one (asserts the kind).
    Value& set(std::string key, Value v);
    // Removes the first member with the key and returns it; the object's last member moves into
    // its place (no shifting), so the other members keep their places. Nothing when the key is
    // absent or this is not an object.
    std::optional<Member> take_member(std::string_view key);

    std::uint32_t source_offset() const noexcept { return offset_; }
    // Offset of the closing bracket of an array or object read from text, else no_offset.
    std::uint32_t source_end_offset() const noexcept { return end_offset_; }
    void set_source_offsets(std::uint32_t begin, std::uint32_t end) noexcept {
        offset_ = begin;
        end_offset_ = end;
    }

    // Structural equality: numbers by their text, objects member by member in order.
    friend bool operator==(const Value& a, const Value& b);

private:
    friend class Parser;
    void release_children() noexcept;
    void copy_node(const Value& other);

    std::variant<std::monostate, bool, std::string, Array, Object> data_;
    Kind kind_ = Kind::Null;
    std::uint32_t offset_ = no_offset;
    std::uint32_t end_offset_ = no_offset;
};

struct Member {
    std::string key;
    Value value;
    std::uint32_t key_offset = no_offset;  // where the key's opening quote stands

    friend bool operator==(const Member& a, const Member& b) {
        return a.key == b.key && a.value == b.value;
    }
};

// ---------------------------------------------------------------------------------------------
// Reading text

enum class DuplicateKeys : std::uint8_t {
    Keep,       // every member stays, in order
    Reject,     // the first repeated key is an error "duplicate key `k`"
    KeepFirst,  // later members with a seen key are dropped
    KeepLast,   // a later member's value replaces the earlier one in its place
};

struct ParseOptions {
    std::size_t max_depth = 128;  // arrays and objects nested deeper fail
    DuplicateKeys duplicate_keys = DuplicateKeys::Keep;
    bool skip_bom = false;  // drop a leading UTF-8 byte-order mark
};

struct DuplicateKey {
    std::string key;
    std::uint32_t offset = no_offset;  // the repeated key's opening quote
};

struct Document {
    Value value;
    std::vector<DuplicateKey> duplicate_keys;  // every repeated key in document order
};

// Reads exactly one JSON value; white space may surround it. Syntax errors, invalid UTF-8,
// lone surrogate escapes and too deep nesting are errors with a position.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});
// As parse, and lists the keys repeated within an object (whatever the duplicate policy).
std::expected<Document, Error> parse_document(std::string_view text,
                                              const ParseOptions& options = {});

// Line and column of a byte offset of text (clamped to its end).
Position position_at(std::string_view text, std::size_t offset) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;
// Length of the longest prefix of text that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view text) noexcept;

// ---------------------------------------------------------------------------------------------
// Writing

// Compact text: no white space; strings escaped as below; numbers as their stored text.
void write_compact(const Value& v, std::string& out);
std::string to_compact(const Value& v);

// Canonical text: the compact form with the members of every object sorted by their key's
// bytes (a key that is a prefix of another first; equal keys keep their order). Equal trees
// whose objects differ only in member order give the same text, so it can be hashed.
void write_canonical_json(const Value& v, std::string& out);
std::string to_canonical_json(const Value& v);

// Pretty text: one member or element per line, two spaces per level, "key": value, empty arrays
// and objects as [] and {}, no line feed after the last bracket.
void write_pretty(const Value& v, std::string& out);
std::string to_pretty(const Value& v);

// A string between quotation marks: \" and \\; \b \t \n \f \r; other code points below U+0020
// as \u00xx (lower-case hex); everything else, U+007F and non-ASCII included, as its bytes.
void write_string(std::string_view s, std::string& out);

// The JSON number text of a finite double: 0.0 and -0.0; shortest round-trip digits; plain
// notation for decimal exponents -5..15 (42.0, 0.00001, 1234.5), else d[.ddd]e±x (1e+16,
// 1.5e-7, 5e-324). Asserts finiteness.
void write_double(double d, std::string& out);
std::string double_text(double d);

// Shortest round-trip digits of a finite double in plain notation, never an exponent and no
// forced ".0" (0.30000000000000004, 0.00000015, 1e20 as 100000000000000000000). Asserts
// finiteness.
std::string double_plain_text(double d);

// ---------------------------------------------------------------------------------------------
// Typed reading helpers
//
// Typed readers of records and enumerations read from a value tree and word their errors with
// the templates below. Where the value came from changes some texts, so a Reader carries it:
//  - Source::Text: the tree was just read from text; errors carry the line and column of the
//    value they concern.
//  - Source::Content: a payload buffered whole so several readings can be tried on it.
//  - Source::Tree: a value tree built or held in memory.

enum class Source : std::uint8_t { Text, Content, Tree };

// "invalid type: {found}, expected {expected}"
Error invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
Error invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
Error invalid_length(std::size_t length, std::string_view expected);
// "unknown field `{name}`, expected {names}" ("there are no fields" when names is empty)
Error unknown_field(std::string_view name, std::span<const std::string_view> names);
// "unknown variant `{name}`, expected {names}" ("there are no variants" when names is empty)
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "duplicate field `{name}`"
Error duplicate_field(std::string_view name);
// "missing field `{name}`"
Error missing_field(std::string_view name);
// "data did not match any variant of untagged enum {enum_name}"
Error untagged_no_match(std::string_view enum_name);

// Accepted names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// How null is named in invalid-type texts: formats differ, so a Reader carries the choice.
enum class NullWord : std::uint8_t { Unit, Null };

// How the value met is named in invalid-type texts: "unit value" (or "null"), "boolean `true`",
// "integer `7`", "floating point `1.5`", "string \"abc\"" (escaped), "sequence", "map".
// Numbers that are not 64-bit integers read as floating point (their nearest double, written
// with a decimal point).
std::string describe(const Value& v, NullWord null_word = NullWord::Unit);
// "string \"...\"" for a text, with quote, backslash and control characters escaped.
std::string describe_string(std::string_view s);

namespace detail {
// A borrowed callable, so record readers take lambdas without allocating.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    // clang-format off
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
    FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor): implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}
    // clang-format on
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};
}  // namespace detail

class Reader;
using ReadResult = std::expected<void, Error>;
using FieldFn = detail::FunctionRef<ReadResult(std::size_t index, const Reader& value)>;
using VariantFn = detail::FunctionRef<ReadResult(std::size_t index, const Reader* payload)>;

// What a record reader accepts besides its declared fields.
enum class UnknownFields : std::uint8_t {
    Refuse,   // "unknown field `x`, expected ..."
    Skip,     // read and dropped
    Collect,  // handed to the field callback with index == fields.size(); Reader::key() names it
};

struct RecordForm {
    std::string_view name;                     // expected text for a wrong kind: "struct X"
    std::span<const std::string_view> fields;  // declared order: object keys and array order
    UnknownFields unknown = UnknownFields::Refuse;
    bool positional = true;  // also accept the array form
};

struct RecordRead {
    bool positional = false;    // read from the array form
    std::size_t count = 0;      // members or elements read
    std::vector<bool> present;  // per declared field
};

struct VariantForm {
    std::span<const std::string_view> names;  // in variant order
    // The invalid-type expectation for a value that is neither a string nor an object.
    std::string_view expected = "string or map";
    enum class Shape : std::uint8_t {
        // An object with no member or several fails "invalid value: map, expected map with a
        // single key" before its payload is read; the Text source reports that and a value of
        // another kind as "expected value" where the text reader stops.
        SingleKey,
        // An object with no member fails "invalid type: map, expected enum"; several members
        // fail after the payload was read with "invalid length N, expected 1 element in map"
        // (Content) or "... fewer elements in map" (Tree, Text).
        Counted,
    };
    Shape shape = Shape::SingleKey;
};

// A borrowed value being read, with its source for the error texts and positions. The value
// and, for Source::Text, the text it was read from must outlive the reader.
class Reader {
public:
    Reader(const Value& v, Source source, std::string_view text = {}) noexcept
        : value_(&v), source_(source), text_(text) {}

    const Value& value() const noexcept { return *value_; }
    Source source() const noexcept { return source_; }
    // The member key when this reader was made for an object member, else empty.
    std::string_view key() const noexcept { return key_; }
    std::uint32_t key_offset() const noexcept { return key_offset_; }

    // A reader for a value inside this one (same source and text).
    Reader child(const Value& v) const noexcept;
    Reader member(const Member& m) const noexcept;

    // This reader with null named as given in its invalid-type texts; children inherit it.
    Reader with_null_word(NullWord word) const noexcept {
        Reader r = *this;
        r.null_word_ = word;
        return r;
    }
    NullWord null_word() const noexcept { return null_word_; }
    // This reader worded as for a value buffered whole (as Source::Content words it: a long
    // array is "invalid length N, expected K elements in sequence", an enumeration of the
    // wrong shape a type or value error) while a Text source keeps its positions; children
    // inherit it.
    Reader with_buffered_wording(bool buffered) const noexcept {
        Reader r = *this;
        r.buffered_ = buffered;
        return r;
    }
    bool buffered_wording() const noexcept { return buffered_ || source_ == Source::Content; }

    // Adds the position of this value (Text source only) to an error that has none.
    Error locate(Error e) const;
    // Adds the position of a byte offset (Text source only).
    Error locate_at(Error e, std::uint32_t offset) const;
    // A syntax error of the text reader ("expected value", "trailing characters") at an offset.
    Error syntax(std::string_view message, std::uint32_t offset) const;

    // "invalid type: <this value>, expected <expected>", located.
    Error invalid_type(std::string_view expected) const;
    Error invalid_value(std::string_view expected) const;

    std::expected<std::string_view, Error> read_string(
        std::string_view expected = "a string") const;
    std::expected<bool, Error> read_bool(std::string_view expected = "a boolean") const;
    // Integers: a non-integer number is an invalid type ("floating point `1.5`"), an integer
    // out of range an invalid value ("integer `300`, expected u8").
    std::expected<std::int64_t, Error> read_i64(std::string_view expected = "i64") const;
    std::expected<std::uint64_t, Error> read_u64(std::string_view expected = "u64") const;
    std::expected<std::uint32_t, Error> read_u32(std::string_view expected = "u32") const;
    std::expected<std::uint8_t, Error> read_u8(std::string_view expected = "u8") const;
    // Any finite number; 1e400 is an invalid value.
    std::expected<double, Error> read_f64(std::string_view expected = "f64") const;
    // null; Content also takes an object with no member. Else "expected unit".
    ReadResult read_unit() const;

    // Calls each(i, element) for every element of an array in order; the first error wins.
    ReadResult read_array(std::string_view expected, FieldFn each) const;
    // Calls each(0, member) for every member of an object in order (Reader::key() names it);
    // the first error wins.
    ReadResult read_map(std::string_view expected, FieldFn each) const;

    // Reads a record: an object whose members are matched to the declared fields by exact key
    // (a key given twice is "duplicate field", an undeclared key as the form says), or, when the
    // form allows it, an array read field by field in declared order. Too many elements fail by
    // source: Tree "invalid length N, expected fewer elements in array"; Content "invalid
    // length N, expected K elements in sequence"; Text "trailing characters" at the first extra
    // element. Any other kind is "invalid type: ..., expected <form.name>". The callback is
    // called in document order; missing fields are the caller's to check (see require_fields).
    std::expected<RecordRead, Error> read_record(const RecordForm& form, FieldFn field) const;
    // The first field in declared order that is required and absent: object form
    // "missing field `x`" (Text: at the closing brace); array form "invalid length N, expected
    // <form.name> with K elements" (K the number of declared fields, "1 element" for one).
    ReadResult require_fields(const RecordForm& form, const RecordRead& read,
                              std::span<const bool> required) const;

    // An externally tagged enumeration: a bare string names a unit variant, an object with
    // one member names a variant with a payload (the member's value). Calls each(index,
    // payload) with payload null for a bare string and returns the index. Unknown names fail
    // with "unknown variant"; other shapes as VariantForm says.
    std::expected<std::size_t, Error> read_variant(const VariantForm& form, VariantFn each) const;

private:
    const Value* value_;
    Source source_;
    std::string_view text_;
    std::string_view key_;
    std::uint32_t key_offset_ = no_offset;
    NullWord null_word_ = NullWord::Unit;
    bool buffered_ = false;
};

// Parses text and reads it with a typed reader whose errors carry positions. The reader gets a
// Reader with Source::Text.
template <class F>
auto read_text(std::string_view text, F&& read, const ParseOptions& options = {})
    -> decltype(read(std::declval<const Reader&>())) {
    auto parsed = parse(text, options);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const Reader reader(*parsed, Source::Text, text);
    return read(reader);
}

}  // namespace zevadev::platform::json
