/*
 * Puts dashboard blocks into a page as JSON through the stored definition's own writer, and
 * separately renames the keys of a finished JSON tree to camelCase. Writing stops at the first
 * block that fails, before the page is touched. The renaming works in place over the whole tree,
 * so keys added after it keep their snake_case form. It decodes keys as UTF-8 and leaves
 * upper-casing to ICU, one character at a time. Nothing is shared between calls.
 */
#include "zevadev/contract/interface.hpp"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "zevadev/query/interface_json.hpp"

namespace zevadev::contract {
namespace json = platform::json;

namespace {

// The full upper-case mapping of one code point, as UTF-8.
void append_upper(UChar32 c, std::string& out) {
    // A code point takes one or two UTF-16 units. The append macro below checks neither the room
    // nor the value, so c must be a real code point; camel_key filters out the negative value that
    // marks bad bytes.
    UChar in[2];
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    // Upper-casing can lengthen a character, as "ß" becomes "SS", but a full mapping has at most
    // three characters, so 8 units are enough. Those 8 units need at most 24 bytes as UTF-8, which
    // fits the 32 below.
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name selects ICU's root rules, so the result does not depend on the
    // machine's language. Under Turkish rules "i" would become a dotted capital and the key would
    // change.
    const int32_t n = u_strToUpper(upper, 8, in, in_len, "", &status);
    char utf8[32];
    int32_t written = 0;
    UErrorCode status8 = U_ZERO_ERROR;
    // Skipped after a failed upper-casing, because n is then not a count of usable units. The
    // check below looks at both statuses, so either failure leads to the fallback.
    if (U_SUCCESS(status)) u_strToUTF8(utf8, sizeof utf8, &written, upper, n, &status8);
    if (U_FAILURE(status) || U_FAILURE(status8)) {
        // Cannot happen for one code point; keep the character rather than lose it.
        char raw[4];
        int32_t len = 0;
        U8_APPEND_UNSAFE(raw, len, c);
        out.append(raw, static_cast<std::size_t>(len));
        return;
    }
    out.append(utf8, static_cast<std::size_t>(written));
}

// Copies the key character by character, with mark remembering that an underscore was just
// dropped. "after_block_id" becomes "afterBlockId". A run of underscores acts as one, a leading
// one capitalises the first letter ("_id" gives "Id"), a trailing one simply disappears, and a
// digit after one is unchanged ("a_1" gives "a1").
std::string camel_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    bool mark = false;
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(key.data());
    const auto length = static_cast<int32_t>(key.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one whole character and sets c to a negative value when the bytes are not
        // well-formed UTF-8.
        U8_NEXT(s, i, length, c);
        if (c == '_') {
            mark = true;
            continue;
        }
        // The test on c keeps malformed bytes away from append_upper, whose macros would write
        // nonsense for a negative value. Such bytes are copied through unchanged below.
        if (mark && c >= 0) {
            append_upper(c, out);
        } else {
            // Copies the original bytes from start to i instead of encoding c again, so malformed
            // input survives as it came.
            out.append(key.substr(static_cast<std::size_t>(start),
                                  static_cast<std::size_t>(i - start)));
        }
        mark = false;
    }
    return out;
}

}  // namespace

std::expected<json::Value, json::Error> block_contract_value(const query::InterfaceBlock& block) {
    return query::write_block_value(block);
}

std::expected<void, json::Error> write_blocks_member(json::Value& page,
                                                     const std::vector<query::InterfaceBlock>& blocks) {
    // The array is built apart from the page, so an error in a later block leaves no half-written
    // "blocks" member behind.
    json::Value array = json::Value::array();
    for (const auto& b : blocks) {
        auto v = block_contract_value(b);
        if (!v) return std::unexpected(std::move(v.error()));
        array.push_back(std::move(*v));
    }
    page.append("blocks", std::move(array));
    return {};
}

void camel_case_keys(json::Value& root) {
    // An explicit stack: values from outside may nest deeply. Every object is found after its
    // parent, so rebuilding them in reverse rebuilds children first, while the parents' member
    // lists (which the children live in) have not moved yet.
    std::vector<json::Value*> stack{&root};
    std::vector<json::Value*> objects;
    // This walk changes nothing, so the pointers it gathers to array items and member values stay
    // valid until the rebuilding starts.
    while (!stack.empty()) {
        json::Value* v = stack.back();
        stack.pop_back();
        if (v->is_array()) {
            for (auto& item : v->items()) stack.push_back(&item);
        } else if (v->is_object()) {
            objects.push_back(v);
            for (auto& m : v->members()) stack.push_back(&m.value);
        }
    }
    std::vector<std::string> keys;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        json::Object& members = (*it)->members();
        bool changed = false;
        for (const auto& m : members) changed = changed || m.key.find('_') != std::string::npos;
        // An object without an underscore in its keys is left untouched. Its children are in the
        // list on their own account, so skipping it does not skip them.
        if (!changed) continue;
        keys.clear();
        // Each new key is compared with the ones before it until a first match is found. A clash
        // can come from a key that was already camelCase: "after_block_id" and "afterBlockId" in
        // one object both end as "afterBlockId".
        bool equal_keys = false;
        for (const auto& m : members) {
            keys.push_back(m.key.find('_') == std::string::npos ? m.key : camel_key(m.key));
            for (std::size_t i = 0; i + 1 < keys.size() && !equal_keys; ++i)
                equal_keys = keys[i] == keys.back();
        }
        if (!equal_keys) {
            // The common case: every key stays in its place under its new name.
            for (std::size_t i = 0; i < members.size(); ++i) members[i].key = std::move(keys[i]);
            continue;
        }
        // With equal keys, renaming in place would leave duplicates, so the object is rebuilt
        // through set. For example {"a_b":1,"x":2,"aB":3} becomes {"aB":3,"x":2}. The members are
        // moved out first because the last assignment replaces the object that held them.
        json::Object old = std::move(members);
        json::Value rebuilt = json::Value::object();
        for (std::size_t i = 0; i < old.size(); ++i) rebuilt.set(std::move(keys[i]), std::move(old[i].value));
        **it = std::move(rebuilt);
    }
}

// Null is accepted because a block's layout is optional. For other values the parsed layout is
// thrown away and only the success of the reading counts.
bool stored_layout_is_readable(const json::Value& value) {
    return value.is_null() || query::read_block_layout_value(value).has_value();
}

}  // namespace zevadev::contract
