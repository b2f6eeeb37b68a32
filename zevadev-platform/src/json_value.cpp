/*
 * Builds, copies, moves, frees, queries and compares the nodes of a JSON tree. A node is a kind
 * tag plus a variant payload, and the tag decides how the payload is read, so the two must change
 * together. Numbers stay as text and are converted on request, which keeps their spelling.
 * Copying, comparing and the deeper part of teardown walk the tree with a heap work list, so deep
 * nesting does not exhaust the stack.
 */
#include "zevadev/platform/json.hpp"

#include "zevadev/platform/assert.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <utility>

namespace zevadev::platform::json {

namespace {

bool has_children(const Value& v) noexcept {
    return (v.is_array() && !v.items().empty()) || (v.is_object() && !v.members().empty());
}

// Moves the children of v to the end of pending, leaving v's containers empty.
void take_children(Value& v, std::vector<Value>& pending) {
    if (v.is_array()) {
        // Only children that have children of their own are saved. Leaves stay behind and die in
        // the clear below, where moved-out children are already tagged null, so clearing cannot
        // descend further.
        for (Value& child : v.items())
            if (has_children(child)) pending.push_back(std::move(child));
        v.items().clear();
    } else if (v.is_object()) {
        for (Member& m : v.members())
            if (has_children(m.value)) pending.push_back(std::move(m.value));
        v.members().clear();
    }
}

// Integer text: optional minus sign, then digits only.
bool integer_syntax(std::string_view t) noexcept {
    std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    // Rejects the empty text and a lone minus sign, so callers may rely on at least one digit.
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// Decimal exponent of the first significant digit of a JSON number text, saturated; used only
// to tell overflow from underflow when the double conversion is out of range.
long long leading_exponent(std::string_view t) noexcept {
    std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    long long int_digits = 0;
    long long first = std::numeric_limits<long long>::min();  // exponent of first non-zero
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        if (t[i] != '0' && first == std::numeric_limits<long long>::min()) first = int_digits;
        ++int_digits;
    }
    long long exp_first = 0;
    bool found = first != std::numeric_limits<long long>::min();
    // Turns the index of the first non-zero digit into a power of ten: 123.4 gives 3 - 0 - 1 = 2,
    // and 007 gives 3 - 2 - 1 = 0.
    if (found) exp_first = int_digits - first - 1;
    if (i < t.size() && t[i] == '.') {
        ++i;
        long long k = 0;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            ++k;
            if (!found && t[i] != '0') {
                found = true;
                // The k-th fraction digit has weight 10 to the -k, so 0.00123 gives -3.
                exp_first = -k;
            }
        }
    }
    if (!found) return std::numeric_limits<long long>::min();
    long long e = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
        // Accumulation stops once e reaches 1'000'000'000, so e stays below ten times that and
        // cannot overflow, however long the exponent text is.
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
            if (e < 1'000'000'000) e = e * 10 + (t[i] - '0');
        if (neg) e = -e;
    }
    return exp_first + e;
}

}  // namespace

// Copies the node itself: scalars whole, containers empty but sized for their children.
void Value::copy_node(const Value& other) {
    kind_ = other.kind_;
    offset_ = other.offset_;
    end_offset_ = other.end_offset_;
    // Goes by the tag and not by what the payload holds, so copying a moved-from node yields a
    // plain null without its leftover container.
    switch (other.kind_) {
    case Kind::Null: data_ = std::monostate{}; break;
    case Kind::Boolean: data_ = std::get<bool>(other.data_); break;
    case Kind::Number:
    case Kind::String: data_ = std::get<std::string>(other.data_); break;
    case Kind::Array: data_.emplace<Array>().reserve(std::get<Array>(other.data_).size()); break;
    case Kind::Object: data_.emplace<Object>().reserve(std::get<Object>(other.data_).size()); break;
    }
}

// Copies level by level with a work list; each container is reserved to its final size before
// its children are added, so the pointers kept in the list stay valid.
Value::Value(const Value& other) {
    copy_node(other);
    if (!has_children(other)) return;
    std::vector<std::pair<const Value*, Value*>> pending{{&other, this}};
    while (!pending.empty()) {
        // Copied out by value, because pop_back destroys the entry and the loops below may
        // reallocate the list.
        auto [from, to] = pending.back();
        pending.pop_back();
        if (from->is_array()) {
            Array& out = to->items();
            for (const Value& child : from->items()) {
                // The child arrives without its own children and is queued if it has some. Entries
                // are popped in reverse, yet each fills only its own container, so the order of
                // children is preserved.
                out.emplace_back().copy_node(child);
                if (has_children(child)) pending.emplace_back(&child, &out.back());
            }
        } else {
            Object& out = to->members();
            for (const Member& m : from->members()) {
                out.push_back(Member{m.key, Value{}, m.key_offset});
                out.back().value.copy_node(m.value);
                if (has_children(m.value)) pending.emplace_back(&m.value, &out.back().value);
            }
        }
    }
}

// A moved-from value reads as null; its emptied payload is left for its destructor.
Value::Value(Value&& other) noexcept
    : data_(std::move(other.data_)),
      kind_(other.kind_),
      offset_(other.offset_),
      end_offset_(other.end_offset_) {
    // Without this the source would still claim its old kind, with an unspecified string or an
    // emptied container behind it.
    other.kind_ = Kind::Null;
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // Copying before anything is freed leaves the target intact if the copy throws, and allows
        // assigning a node from inside its own tree.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        release_children();
        data_ = std::move(other.data_);
        kind_ = other.kind_;
        offset_ = other.offset_;
        end_offset_ = other.end_offset_;
        other.kind_ = Kind::Null;
    }
    return *this;
}

Value::~Value() { release_children(); }

// Tears a tree down. Up to a fixed nesting the containers' own destructors do it (cheap, and
// recursion that shallow is harmless); below that level nodes go to an explicit work list and
// each loses its children before it is destroyed, so depth never grows the stack further.
namespace {
// Counts the release_children calls currently nested through container destructors. It is per
// thread because each thread has its own stack.
thread_local int destroy_depth = 0;
constexpr int recursive_destroy_limit = 48;
}  // namespace

// Frees everything below this node but leaves the kind tag as it was, so both callers, the
// destructor and move assignment, discard or overwrite the node afterwards.
void Value::release_children() noexcept {
    if (!has_children(*this)) return;
    // With 100 nested arrays, the outermost sees depth 0 and the 48th sees 47, so these are freed
    // by nested destructors; the 49th sees 48 and switches to the work list.
    if (destroy_depth < recursive_destroy_limit) {
        ++destroy_depth;
        data_ = std::monostate{};
        --destroy_depth;
        return;
    }
    std::vector<Value> pending;
    take_children(*this, pending);
    const int saved = destroy_depth;
    destroy_depth = recursive_destroy_limit;  // nodes popped below are freed iteratively too
    while (!pending.empty()) {
        // Moved to a local first, since take_children appends to pending and could reallocate it.
        // Once v has lost its children, its destructor finds nothing to release.
        Value v = std::move(pending.back());
        pending.pop_back();
        take_children(v, pending);
    }
    destroy_depth = saved;
}

Value Value::boolean(bool b) {
    Value v;
    v.data_ = b;
    v.kind_ = Kind::Boolean;
    return v;
}

Value Value::string(std::string s) {
    Value v;
    v.data_ = std::move(s);
    v.kind_ = Kind::String;
    return v;
}

Value Value::array(Array items) {
    Value v;
    v.data_ = std::move(items);
    v.kind_ = Kind::Array;
    return v;
}

Value Value::object(Object members) {
    Value v;
    v.data_ = std::move(members);
    v.kind_ = Kind::Object;
    return v;
}

Value Value::from_i64(std::int64_t n) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room. It writes no terminator, hence the string is built from the range up to r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    Value v;
    v.data_ = std::string(buf, r.ptr);
    v.kind_ = Kind::Number;
    return v;
}

Value Value::from_u64(std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    Value v;
    v.data_ = std::string(buf, r.ptr);
    v.kind_ = Kind::Number;
    return v;
}

Value Value::from_double(double d) {
    Value v;
    // The text keeps a point or an exponent, so 3.0 is stored as 3.0 and is_integer stays false
    // for it.
    v.data_ = double_text(d);
    v.kind_ = Kind::Number;
    return v;
}

std::expected<Value, Error> Value::number(std::string_view text) {
    auto parsed = parse(text);
    // The size comparison rejects input in which the parse accepted more than the number itself:
    // the stored text must cover all of the argument.
    if (!parsed || !parsed->is_number() || parsed->number_text().size() != text.size())
        return std::unexpected(Error{"invalid number", std::nullopt});
    parsed->set_source_offsets(no_offset, no_offset);
    return std::move(*parsed);
}

bool Value::as_bool() const {
    ZV_ASSERT(kind_ == Kind::Boolean, "json value is not a boolean");
    return std::get<bool>(data_);
}

const std::string& Value::as_string() const {
    ZV_ASSERT(kind_ == Kind::String, "json value is not a string");
    return std::get<std::string>(data_);
}

std::string& Value::as_string() {
    ZV_ASSERT(kind_ == Kind::String, "json value is not a string");
    return std::get<std::string>(data_);
}

const std::string& Value::number_text() const {
    ZV_ASSERT(kind_ == Kind::Number, "json value is not a number");
    return std::get<std::string>(data_);
}

const Array& Value::items() const {
    ZV_ASSERT(kind_ == Kind::Array, "json value is not an array");
    return std::get<Array>(data_);
}

Array& Value::items() {
    ZV_ASSERT(kind_ == Kind::Array, "json value is not an array");
    return std::get<Array>(data_);
}

const Object& Value::members() const {
    ZV_ASSERT(kind_ == Kind::Object, "json value is not an object");
    return std::get<Object>(data_);
}

Object& Value::members() {
    ZV_ASSERT(kind_ == Kind::Object, "json value is not an object");
    return std::get<Object>(data_);
}

// Judges the spelling and not the value: 100 qualifies, while 1e2 and 100.0 do not, so as_i64 and
// as_u64 return nothing for those.
bool Value::is_integer() const noexcept {
    return kind_ == Kind::Number && integer_syntax(std::get<std::string>(data_));
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
    if (!is_integer()) return std::nullopt;
    const std::string& t = std::get<std::string>(data_);
    std::int64_t n = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) return std::nullopt;
    return n;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
    if (!is_integer()) return std::nullopt;
    const std::string& t = std::get<std::string>(data_);
    // from_chars takes no minus sign for an unsigned type, so negative text is settled here.
    // is_integer has already ensured that a digit follows the sign.
    if (t[0] == '-') {
        // "-0" is zero; every other negative integer is out of range.
        if (t.find_first_not_of('0', 1) == std::string::npos) return 0;
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) return std::nullopt;
    return n;
}

double Value::as_double() const noexcept {
    if (kind_ != Kind::Number) return std::numeric_limits<double>::quiet_NaN();
    const std::string& t = std::get<std::string>(data_);
    double d = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    // from_chars reports overflow and underflow with the same code and leaves d unchanged. The
    // sign of the leading exponent separates them: 1e400 gives 400 and becomes infinity, -1e-400
    // gives -400 and becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
        const bool negative = !t.empty() && t[0] == '-';
        const bool overflow = leading_exponent(t) > 0;
        d = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -d : d;
    }
    if (r.ec != std::errc{}) return std::numeric_limits<double>::quiet_NaN();
    return d;
}

std::optional<double> Value::as_finite_double() const noexcept {
    const double d = as_double();
    // Infinity or NaN minus itself is NaN, which compares unequal to 0. A node that is not a
    // number ends here too, since as_double returns NaN for it.
    if (d - d != 0) return std::nullopt;  // infinity or NaN
    return d;
}

std::size_t Value::size() const noexcept {
    if (kind_ == Kind::Array) return std::get<Array>(data_).size();
    if (kind_ == Kind::Object) return std::get<Object>(data_).size();
    return 0;
}

// Searches in stored order, so with duplicate keys the first one wins.
const Value* Value::find(std::string_view key) const noexcept {
    if (kind_ != Kind::Object) return nullptr;
    for (const Member& m : std::get<Object>(data_))
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
    if (kind_ != Kind::Object) return nullptr;
    for (Member& m : std::get<Object>(data_))
        if (m.key == key) return &m.value;
    return nullptr;
}

Value& Value::push_back(Value v) {
    Array& a = items();
    a.push_back(std::move(v));
    return a.back();
}

// Adds without looking for an existing key, so duplicates are possible and find keeps returning
// the earlier one; set is the call that replaces.
Value& Value::append(std::string key, Value v) {
    Object& o = members();
    o.push_back(Member{std::move(key), std::move(v), no_offset});
    return o.back().value;
}

Value& Value::set(std::string key, Value v) {
    // Only the first match is replaced, and it keeps its position and key offset. The key is moved
    // only on the append path, after the search has finished with it.
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return *existing;
    }
    return append(std::move(key), std::move(v));
}

std::optional<Member> Value::take_member(std::string_view key) {
    if (kind_ != Kind::Object) return std::nullopt;
    Object& o = std::get<Object>(data_);
    for (std::size_t i = 0; i < o.size(); ++i) {
        if (o[i].key != key) continue;
        Member taken = std::move(o[i]);
        // The last member fills the gap, so nothing is shifted but order changes: taking a from a,
        // b, c leaves c, b. The test avoids moving the last member onto itself.
        if (i + 1 != o.size()) o[i] = std::move(o.back());
        o.pop_back();
        return taken;
    }
    return std::nullopt;
}

// Compares with an explicit stack of pairs still to compare, so deep trees do not recurse.
bool operator==(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->kind_ != y->kind_) return false;
        switch (x->kind_) {
        case Kind::Null: break;
        case Kind::Boolean:
            if (std::get<bool>(x->data_) != std::get<bool>(y->data_)) return false;
            break;
        case Kind::Number:
        case Kind::String:
            // Numbers compare by text, so 1 and 1.0 differ, as do 0.0 and -0.0.
            if (std::get<std::string>(x->data_) != std::get<std::string>(y->data_)) return false;
            break;
        case Kind::Array: {
            const Array& xa = std::get<Array>(x->data_);
            const Array& ya = std::get<Array>(y->data_);
            if (xa.size() != ya.size()) return false;
            for (std::size_t i = 0; i < xa.size(); ++i) pending.emplace_back(&xa[i], &ya[i]);
            break;
        }
        case Kind::Object: {
            const Object& xo = std::get<Object>(x->data_);
            const Object& yo = std::get<Object>(y->data_);
            if (xo.size() != yo.size()) return false;
            for (std::size_t i = 0; i < xo.size(); ++i) {
                // Members are paired by position, so the same keys in another order make the
                // objects unequal. Keys are checked now and values later, so a differing key ends
                // the comparison early.
                if (xo[i].key != yo[i].key) return false;
                pending.emplace_back(&xo[i].value, &yo[i].value);
            }
            break;
        }
        }
    }
    return true;
}

std::string Error::text() const {
    if (!position) return message;
    std::string out = message;
    out += " at line ";
    out += std::to_string(position->line);
    out += " column ";
    out += std::to_string(position->column);
    return out;
}

}  // namespace zevadev::platform::json
