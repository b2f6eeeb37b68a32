/*
 * Makes the method lock text. Each source is parsed; a method either gets an entry computed from
 * its `inputs` or is set aside because it borrows another's, and borrowed entries are filled in
 * once all sources are read. Entries gather in an ordered map, so members come out in byte order
 * whatever the order of the sources. The digest is taken over the same text that
 * `json_text_of_value` returns. The first failure ends the run with a sentence instead of a
 * partial lock.
 */
#include "method_lock.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::connectors {

namespace json = platform::json;

namespace {

// Integers become plain decimal; every other value is copied as it is.
void normalise_numbers(json::Value& v) {
    if (v.is_number()) {
        // Unsigned is tried first, so the signed form serves negative integers; a number that fits
        // neither keeps its own text.
        if (const auto u = v.as_u64())
            v = json::Value::from_u64(*u);
        else if (const auto i = v.as_i64())
            v = json::Value::from_i64(*i);
    } else if (v.is_array()) {
        for (json::Value& item : v.items()) normalise_numbers(item);
    } else if (v.is_object()) {
        for (json::Member& m : v.members()) normalise_numbers(m.value);
    }
}

}  // namespace

std::string json_text_of_value(const json::Value& value) {
    // The caller's value is const, so the numbers are rewritten in a copy.
    json::Value copy = value;
    normalise_numbers(copy);
    return json::to_compact(copy);
}

std::expected<std::string, std::string> make_method_locks(std::span<const LockSource> sources) {
    std::map<std::string, json::Value> members;
    std::vector<std::pair<std::string, std::string>> borrowed;  // (member, member it copies)
    for (const LockSource& source : sources) {
        auto parsed = json::parse(source.text);  // every member kept: "as written"
        if (!parsed)
            return std::unexpected(std::string(source.provider) + ": " + parsed.error().text());
        const json::Value* methods = parsed->find("methods");
        // A source without a `methods` array adds nothing and is no failure.
        if (!methods || !methods->is_array()) continue;
        for (const json::Value& method : methods->items()) {
            const json::Value* id = method.find("id");
            if (!id || !id->is_string())
                return std::unexpected(std::string(source.provider) +
                                       ": a method without a string id");
            const std::string name = std::string(source.provider) + ":" + id->as_string();
            if (const json::Value* as = method.find("lock_as"); as && as->is_string()) {
                // Only noted here, because the method it names may stand further down or in a
                // later source.
                borrowed.emplace_back(name, as->as_string());
                continue;
            }
            const json::Value* inputs = method.find("inputs");
            // The digest covers the whole of `inputs`, so a changed description or order alters it
            // even when `required` and `types` stay equal. A missing `inputs` gives the same
            // digest as an empty array.
            const std::string inputs_text = inputs ? json_text_of_value(*inputs) : "[]";
            json::Value required = json::Value::array();
            std::vector<std::pair<std::string, std::string>> types;
            if (inputs && inputs->is_array()) {
                for (const json::Value& input : inputs->items()) {
                    const json::Value* key = input.find("key");
                    const json::Value* type = input.find("type");
                    const json::Value* needed = input.find("required");
                    if (!key || !key->is_string()) continue;
                    if (needed && needed->is_bool() && needed->as_bool()) required.push_back(*key);
                    if (type && type->is_string())
                        types.emplace_back(key->as_string(), type->as_string());
                }
            }
            // Types go by key while `required` keeps declared order: required inputs b, a give
            // required [b, a] but types a, b.
            std::sort(types.begin(), types.end());
            json::Value type_map = json::Value::object();
            for (auto& [key, type] : types) type_map.set(key, json::Value::string(type));
            json::Value entry = json::Value::object();
            entry.append("version", json::Value::from_u64(1));
            entry.append("digest", json::Value::string(platform::to_hex(
                                       platform::sha256(platform::as_bytes(inputs_text)))));
            entry.append("required", std::move(required));
            entry.append("types", std::move(type_map));
            members[name] = json::Value::array({std::move(entry)});
        }
    }
    for (const auto& [name, as] : borrowed) {
        const auto from = members.find(as);
        if (from == members.end())
            return std::unexpected(name + ": `lock_as` names no method with its own entries");
        // Copied rather than moved, since several methods may borrow one entry.
        members[name] = from->second;
    }
    json::Value lock = json::Value::object();
    for (auto& [name, versions] : members) lock.append(name, std::move(versions));
    std::string out = json::to_pretty(lock);
    out += '\n';
    return out;
}

}  // namespace zevadev::connectors
