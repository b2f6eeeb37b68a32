/*
 * Turns JSON text into a tree of Values, or into an Error holding a message and a position. parse
 * and parse_document each set up a Parser for one call of run, which moves the cursor p_ forward
 * and hands strings, numbers and member keys to helper methods. Those helpers return false with
 * the error stored in err, and the first failure ends the whole read. A repeated key is noticed in
 * open_member before its value is read and resolved in settle_member afterwards. The position and
 * UTF-8 functions at the end need no Parser.
 */
#include "zevadev/platform/json.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The reader is one loop over an explicit stack of open arrays and objects. Every value is read
// into a slot at the end of a scratch stack (one for elements, one for members); a closing
// bracket moves its children off the scratch stack into an exactly sized container, which fills
// the slot its parent gave it. Nothing recurses, so nesting is limited only by
// ParseOptions::max_depth.

namespace zevadev::platform::json {

namespace {

// Fits a byte offset into 32 bits without ever yielding no_offset, which means that no position is
// known. Anything at or past that sentinel becomes no_offset - 1, so offsets in very large inputs
// stick at a cap instead of wrapping round.
constexpr std::uint32_t clamp_offset(std::size_t offset) noexcept {
    return offset >= no_offset ? no_offset - 1 : static_cast<std::uint32_t>(offset);
}

inline bool is_ws(unsigned char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hex digit, so callers must test the sign before using the
// result as bits.
int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence starting at p (lead byte >= 0x80), or 0 when invalid.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
    // The lead byte is read unchecked, so p must be below end.
    const unsigned char c = p[0];
    const std::size_t avail = static_cast<std::size_t>(end - p);
    // The length test comes before the read, which makes a sequence cut off by the end of the
    // input invalid instead of reading past it.
    auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 could only start overlong forms, so the range begins at C2. They and stray
    // continuation bytes (80 to BF) fall through to the final 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The second byte is read directly for the range tests below, outside cont, so it needs
        // its own length check.
        if (avail < 2) return 0;
        const unsigned char c1 = p[1];
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 2) return 0;
        const unsigned char c1 = p[1];
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Does no checking: cp must not be a surrogate or lie above 0x10FFFF, which parse_string ensures.
// The lead byte takes the top bits and each later byte six more, so 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Bytes that end the fast copy loop inside a string: quote, backslash, controls, non-ASCII.
struct StringStops {
    // One entry for each byte value, so a lookup by unsigned char needs no range check.
    bool stop[256] = {};
    constexpr StringStops() {
        for (int c = 0; c < 0x20; ++c) stop[c] = true;
        for (int c = 0x80; c < 256; ++c) stop[c] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StringStops string_stops{};

}  // namespace

// Holds the state of one parse. The text, the options and the duplicates list are referred to, not
// copied, so they must outlive run. run moves the root out and never rewinds p_, so a Parser
// serves a single call.
class Parser {
public:
    Parser(std::string_view text, const ParseOptions& options,
           std::vector<DuplicateKey>* duplicates)
        : text_(text),
          begin_(reinterpret_cast<const unsigned char*>(text.data())),
          end_(begin_ + text.size()),
          p_(begin_),
          options_(options),
          duplicates_(duplicates) {}

    std::expected<Value, Error> run();

private:
    // Where a value goes: the document's root, or a slot on one of the scratch stacks.
    enum class SlotKind : std::uint8_t { Root, Item, Member };
    // An index and not a pointer, because the scratch vectors may reallocate while the children of
    // an open container are being read. The index has no meaning for Root.
    struct Slot {
        SlotKind kind = SlotKind::Root;
        std::size_t index = 0;
    };

    // An open array or object. Its children are read straight into slots on the shared scratch
    // stacks from `begin` on and move into an exactly sized container when it closes, so
    // containers never regrow and each value moves once.
    struct Frame {
        bool is_object = false;
        std::uint32_t offset = no_offset;
        // Position in members_ for an object or in items_ for an array. When the frame closes,
        // everything from here to the end of that stack is its own child, since inner containers
        // have already removed theirs.
        std::size_t begin = 0;
        Slot slot;  // where the container goes when it closes
        // Keys seen so far, built once an object grows past a few members and only when
        // repeated keys matter.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
        std::size_t repeated = SIZE_MAX;  // earlier member with the pending member's key
    };

    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    void skip_ws() noexcept {
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }
    // Reports at the cursor, so p_ must stand on the offending byte when this is called. The line
    // and column are worked out only on failure, because position_at scans the text from its
    // start.
    std::unexpected<Error> fail(std::string_view message) const {
        return fail_at(message, offset());
    }
    std::unexpected<Error> fail_at(std::string_view message, std::size_t at) const {
        return std::unexpected(Error{std::string(message), position_at(text_, at)});
    }

    bool parse_string(std::string& out, std::unexpected<Error>& err);
    bool parse_number(Value& out, std::unexpected<Error>& err);
    bool open_member(Frame& frame, std::unexpected<Error>& err);
    void settle_member(Frame& frame);
    // The reference lasts only until the next push onto the same scratch stack, so a slot is
    // resolved just before it is filled.
    Value& at(Slot slot) {
        switch (slot.kind) {
        case SlotKind::Item: return items_[slot.index];
        case SlotKind::Member: return members_[slot.index].value;
        case SlotKind::Root: break;
        }
        return root_;
    }
    Slot next_slot(std::vector<Frame>& stack);
    void close(Frame& frame);

    std::string_view text_;
    const unsigned char* begin_;
    const unsigned char* end_;
    // The next unread byte, shared by all parsing methods and kept between begin_ and end_.
    const unsigned char* p_;
    const ParseOptions& options_;
    // Null when the caller wants no list of repeated keys, which also lets open_member skip its
    // search under Keep.
    std::vector<DuplicateKey>* duplicates_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    Value root_;
};

// Call this with p_ still on the closing bracket, because the end offset is taken from the cursor
// and names that bracket, not the byte after it.
void Parser::close(Frame& frame) {
    Value v;
    if (frame.is_object) {
        const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.begin);
        v.data_.emplace<Object>(std::make_move_iterator(first),
                                std::make_move_iterator(members_.end()));
        members_.erase(first, members_.end());
        v.kind_ = Kind::Object;
    } else {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(frame.begin);
        v.data_.emplace<Array>(std::make_move_iterator(first),
                               std::make_move_iterator(items_.end()));
        // The container's own slot was made before frame.begin was taken, so it lies below the
        // erased range and is still there to be filled. In [1,[2,3]] the inner array has slot 1
        // and begin 2: items 2 and 3 move out, the stack shrinks to two, and slot 1 receives the
        // result.
        items_.erase(first, items_.end());
        v.kind_ = Kind::Array;
    }
    v.offset_ = frame.offset;
    v.end_offset_ = clamp_offset(offset());
    at(frame.slot) = std::move(v);
}

// Decodes into out and leaves p_ after the closing quote. Plain bytes are copied in runs, and the
// loop stops only for bytes marked in string_stops, each of which is handled below. On failure out
// holds a partial string, but the whole parse is then abandoned.
bool Parser::parse_string(std::string& out, std::unexpected<Error>& err) {
    // p_ stands on the opening quote.
    ++p_;
    out.clear();
    for (;;) {
        const unsigned char* run = p_;
        while (p_ < end_ && !string_stops.stop[*p_]) ++p_;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        if (p_ == end_) {
            err = fail("EOF while parsing a string");
            return false;
        }
        const unsigned char c = *p_;
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c >= 0x80) {
            // Raw non-ASCII text is checked one sequence at a time and copied unchanged, so
            // decoded strings are valid UTF-8.
            const std::size_t n = utf8_sequence(p_, end_);
            if (n == 0) {
                err = fail("invalid UTF-8");
                return false;
            }
            out.append(reinterpret_cast<const char*>(p_), n);
            p_ += n;
            continue;
        }
        if (c < 0x20) {
            err = fail("control character (\\u0000-\\u001F) found while parsing a string");
            return false;
        }
        // A backslash escape.
        const std::size_t escape_at = offset();
        // escape_at keeps the position of the backslash, since surrogate errors are found only
        // after the cursor has moved past the digits.
        ++p_;
        if (p_ == end_) {
            err = fail("EOF while parsing a string");
            return false;
        }
        // In the one-character cases continue goes on with the string loop. Only 'u' breaks out of
        // the switch, to the hex handling below.
        switch (*p_) {
        case '"':
            out.push_back('"');
            ++p_;
            continue;
        case '\\':
            out.push_back('\\');
            ++p_;
            continue;
        case '/':
            out.push_back('/');
            ++p_;
            continue;
        case 'b':
            out.push_back('\b');
            ++p_;
            continue;
        case 'f':
            out.push_back('\f');
            ++p_;
            continue;
        case 'n':
            out.push_back('\n');
            ++p_;
            continue;
        case 'r':
            out.push_back('\r');
            ++p_;
            continue;
        case 't':
            out.push_back('\t');
            ++p_;
            continue;
        case 'u': break;
        default: err = fail("invalid escape"); return false;
        }
        // Reads exactly four hex digits and leaves p_ after the last one. A bad digit is reported
        // where it stands.
        auto read_hex4 = [&](std::uint32_t& v) -> bool {
            // p_ stands on the 'u'.
            ++p_;
            v = 0;
            for (int i = 0; i < 4; ++i) {
                if (p_ == end_) {
                    err = fail("EOF while parsing a string");
                    return false;
                }
                const int h = hex_value(*p_);
                if (h < 0) {
                    err = fail("invalid escape");
                    return false;
                }
                v = (v << 4) | static_cast<std::uint32_t>(h);
                ++p_;
            }
            return true;
        };
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return false;
        // A trailing half is valid only straight after a leading half, and that pair is consumed
        // as a unit below, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            err = fail_at("lone trailing surrogate in hex escape", escape_at);
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                err = fail_at("lone leading surrogate in hex escape", escape_at);
                return false;
            }
            // Steps from the backslash to the 'u', where read_hex4 expects the cursor.
            ++p_;
            std::uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
                err = fail_at("lone leading surrogate in hex escape", escape_at);
                return false;
            }
            // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
    }
}

// Checks the JSON number grammar and stores the matched characters as they stand, so no precision
// or range is lost here. It stops at the first byte that cannot continue the number: for 12x it
// succeeds with 12, and run then rejects the x.
bool Parser::parse_number(Value& out, std::unexpected<Error>& err) {
    const unsigned char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) {
        err = p_ == end_ ? fail("EOF while parsing a value") : fail("invalid number");
        return false;
    }
    // A leading zero must be the whole integer part, so 0 and 0.5 pass while 01 fails at the 1.
    if (*p_ == '0') {
        ++p_;
        if (p_ < end_ && is_digit(*p_)) {
            err = fail("invalid number");
            return false;
        }
    } else {
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_ || !is_digit(*p_)) {
            err = p_ == end_ ? fail("EOF while parsing a value") : fail("invalid number");
            return false;
        }
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_ || !is_digit(*p_)) {
            err = p_ == end_ ? fail("EOF while parsing a value") : fail("invalid number");
            return false;
        }
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    out.data_.emplace<std::string>(reinterpret_cast<const char*>(start),
                                   static_cast<std::size_t>(p_ - start));
    out.kind_ = Kind::Number;
    return true;
}

// Reads the key of the next member (p_ on its opening quote) and the colon after it, and gives
// the member its slot. A key seen before in this object is noted for settle_member.
bool Parser::open_member(Frame& frame, std::unexpected<Error>& err) {
    const std::uint32_t key_offset = clamp_offset(offset());
    // The member is pushed before its key is read, so next_slot can later take the last member as
    // the value's slot. The reference m holds through parse_string, which does not touch the
    // scratch stacks.
    Member& m = members_.emplace_back();
    m.key_offset = key_offset;
    if (!parse_string(m.key, err)) return false;
    skip_ws();
    if (p_ == end_) {
        err = fail("EOF while parsing an object");
        return false;
    }
    if (*p_ != ':') {
        err = fail("expected `:`");
        return false;
    }
    ++p_;
    skip_ws();
    frame.repeated = SIZE_MAX;
    // With no list to fill and every member kept, a repeat changes nothing, so the search is
    // skipped.
    if (duplicates_ == nullptr && options_.duplicate_keys == DuplicateKeys::Keep) return true;
    const std::size_t self = members_.size() - 1;
    const std::string& key = members_[self].key;
    std::size_t found = SIZE_MAX;
    // Either path finds the first member with this key. The stored positions stay right because
    // nested members are removed from the end of members_ before the next key of this object is
    // read.
    if (frame.index) {
        auto it = frame.index->find(key);
        if (it != frame.index->end()) found = it->second;
    } else {
        for (std::size_t i = frame.begin; i < self; ++i)
            if (members_[i].key == key) {
                found = i;
                break;
            }
    }
    // A repeated key is not added to the index, so a third occurrence still points to the first
    // one.
    if (found != SIZE_MAX) {
        if (duplicates_) duplicates_->push_back(DuplicateKey{key, key_offset});
        if (options_.duplicate_keys == DuplicateKeys::Reject) {
            err = fail_at("duplicate key `" + key + "`", key_offset);
            return false;
        }
        // The value that follows must still be read and checked, so the policy is applied later,
        // in settle_member.
        frame.repeated = found;
        return true;
    }
    // Small objects are searched directly. A new key that makes the count 17 or more builds the
    // index, which later keys then use.
    constexpr std::size_t linear_limit = 16;
    if (frame.index) {
        frame.index->emplace(key, self);
    } else if (self - frame.begin + 1 > linear_limit) {
        frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        // emplace leaves an existing entry alone, so when Keep has left repeats among these
        // members the earliest position wins.
        for (std::size_t i = frame.begin; i <= self; ++i) frame.index->emplace(members_[i].key, i);
    }
    return true;
}

// Applies the duplicate policy once the value of a repeated key has been read.
void Parser::settle_member(Frame& frame) {
    // Also the path for a member whose key is new. By now containers inside the value have closed,
    // so members_.back() is the member being settled.
    if (frame.repeated == SIZE_MAX) return;
    switch (options_.duplicate_keys) {
    case DuplicateKeys::KeepFirst: members_.pop_back(); break;
    case DuplicateKeys::KeepLast:
        // Only the value moves, so the surviving member keeps the place and key offset of the
        // first occurrence.
        members_[frame.repeated].value = std::move(members_.back().value);
        members_.pop_back();
        break;
    // Keep leaves both members in the object. Reject does not get this far with a repeat, because
    // open_member has already failed.
    case DuplicateKeys::Keep:
    case DuplicateKeys::Reject: break;
    }
    frame.repeated = SIZE_MAX;
}

// Finds where the value about to be read belongs. An object's slot already exists, pushed by
// open_member, while an array element is pushed here, so this must run exactly once for each
// value.
Parser::Slot Parser::next_slot(std::vector<Frame>& stack) {
    if (stack.empty()) return Slot{SlotKind::Root, 0};
    if (stack.back().is_object) return Slot{SlotKind::Member, members_.size() - 1};
    items_.emplace_back();
    return Slot{SlotKind::Item, items_.size() - 1};
}

std::expected<Value, Error> Parser::run() {
    // Only p_ moves past the mark. begin_ stays, so offsets still count those three bytes and
    // match the caller's text.
    if (options_.skip_bom && end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF)
        p_ += 3;
    std::vector<Frame> stack;
    // std::unexpected has no default constructor, so it starts with an empty Error that a failing
    // helper replaces.
    std::unexpected<Error> err{Error{}};

    skip_ws();
    for (;;) {
        // Read one value into its slot, or open a container and go round for its first child.
        if (p_ == end_) return fail("EOF while parsing a value");
        const std::size_t start = offset();
        const unsigned char c = *p_;
        // Taken before a new frame records its begin, so the slot stays outside the range that the
        // frame will later erase.
        const Slot slot = next_slot(stack);
        bool opened = false;
        switch (c) {
        case '{':
        case '[': {
            // The stack holds the containers already open, so with max_depth 2 the text [[ passes
            // and a third bracket fails, even for an empty container.
            if (stack.size() >= options_.max_depth) return fail("recursion limit exceeded");
            Frame frame;
            frame.is_object = c == '{';
            frame.begin = frame.is_object ? members_.size() : items_.size();
            frame.offset = clamp_offset(start);
            frame.slot = slot;
            ++p_;
            skip_ws();
            const unsigned char closing = c == '{' ? '}' : ']';
            // An empty container is finished at once and never pushed. opened stays false, so
            // control goes on to the step after a complete value.
            if (p_ < end_ && *p_ == closing) {
                close(frame);
                ++p_;
                break;
            }
            if (frame.is_object) {
                if (p_ == end_) return fail("EOF while parsing an object");
                if (*p_ != '"') return fail("key must be a string");
                // The first key is read before the frame is pushed, so that the next turn of the
                // loop finds the member waiting for its value.
                if (!open_member(frame, err)) return err;
            }
            stack.push_back(std::move(frame));
            opened = true;
            break;
        }
        case '"': {
            Value& v = at(slot);
            // Decodes straight into the slot's own string, which saves a move.
            if (!parse_string(v.data_.emplace<std::string>(), err)) return err;
            v.kind_ = Kind::String;
            v.offset_ = clamp_offset(start);
            break;
        }
        case 't':
        case 'f':
        case 'n': {
            const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            const std::size_t len = std::strlen(word);
            // The cursor moves only at the end or on failure, to the byte that did not match. Text
            // after a full word, as in truex, is left for the next step to reject.
            for (std::size_t i = 0; i < len; ++i) {
                if (p_ + i == end_) {
                    p_ += i;
                    return fail("EOF while parsing a value");
                }
                if (p_[i] != static_cast<unsigned char>(word[i])) {
                    p_ += i;
                    return fail("expected ident");
                }
            }
            p_ += len;
            Value& v = at(slot);
            // For null just the offset is set, and the fresh Value in the slot keeps the content
            // and kind it was created with.
            if (c != 'n') {
                v.data_ = c == 't';
                v.kind_ = Kind::Boolean;
            }
            v.offset_ = clamp_offset(start);
            break;
        }
        default: {
            if (c == '-' || is_digit(c)) {
                Value& v = at(slot);
                if (!parse_number(v, err)) return err;
                v.offset_ = clamp_offset(start);
                break;
            }
            // A malformed byte is reported as bad UTF-8 before the more general message applies.
            if (c >= 0x80 && utf8_sequence(p_, end_) == 0) return fail("invalid UTF-8");
            return fail("expected value");
        }
        }
        if (opened) continue;

        // A value is complete: go to the next child of the innermost open container, closing
        // every container that ends here.
        for (;;) {
            if (stack.empty()) {
                skip_ws();
                if (p_ != end_) {
                    if (*p_ >= 0x80 && utf8_sequence(p_, end_) == 0) return fail("invalid UTF-8");
                    return fail("trailing characters");
                }
                // root_ is a member and not a local variable, so without std::move the whole tree
                // would be copied.
                return std::move(root_);
            }
            Frame& top = stack.back();
            const bool is_object = top.is_object;
            // Must come before both exits below: open_member would reset the mark, and close would
            // move the unsettled member into the object.
            if (is_object) settle_member(top);
            skip_ws();
            const unsigned char closing = is_object ? '}' : ']';
            if (p_ == end_)
                return fail(is_object ? "EOF while parsing an object" : "EOF while parsing a list");
            if (*p_ == ',') {
                ++p_;
                skip_ws();
                // Tested here because the loop would otherwise see the bracket as the start of a
                // value and give a less exact message.
                if (p_ < end_ && *p_ == closing) return fail("trailing comma");
                if (is_object) {
                    if (p_ == end_) return fail("EOF while parsing an object");
                    if (*p_ != '"') return fail("key must be a string");
                    if (!open_member(top, err)) return err;
                }
                break;  // read the next element or member value
            }
            if (*p_ != closing)
                return fail(is_object ? "expected `,` or `}`" : "expected `,` or `]`");
            // close needs p_ on the bracket, and top refers into the stack, so the cursor moves
            // and the frame is popped only afterwards. The closed container is now a complete
            // value of its parent, so the loop goes round again.
            close(top);
            ++p_;
            stack.pop_back();
        }
    }
}

std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
    return Parser(text, options, nullptr).run();
}

// Passing a list makes open_member look for repeated keys under every policy. The list is returned
// only on success.
std::expected<Document, Error> parse_document(std::string_view text, const ParseOptions& options) {
    std::vector<DuplicateKey> duplicates;
    auto value = Parser(text, options, &duplicates).run();
    if (!value) return std::unexpected(std::move(value.error()));
    return Document{std::move(*value), std::move(duplicates)};
}

Position position_at(std::string_view text, std::size_t offset) noexcept {
    // An offset past the end, such as a capped one could be, reports the end of the text.
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    // A leading byte-order mark is invisible in editors, so it takes no column.
    if (line_start == 0 && offset >= 3 && text.starts_with("\xEF\xBB\xBF")) line_start = 3;
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return Position{line, column};
}

// Counts the bytes before the first malformed or cut-off sequence. The letters ab followed by a
// lone C3 give 2, and fully valid text gives its whole size.
std::size_t valid_utf8_prefix(std::string_view text) noexcept {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const auto* e = b + text.size();
    const auto* p = b;
    while (p < e) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8_sequence(p, e);
        if (n == 0) break;
        p += n;
    }
    return static_cast<std::size_t>(p - b);
}

bool is_valid_utf8(std::string_view text) noexcept {
    return valid_utf8_prefix(text) == text.size();
}

}  // namespace zevadev::platform::json
