// The validation pass over one definition text: the parse, the top level, the catalog step and
// the order in which every section is read. The first fault ends the pass.

#include <algorithm>

#include "reading.hpp"
#include "zevadev/connectors/definition.hpp"

namespace zevadev::connectors {

namespace {

using namespace detail;

// Turns the text of one connector file into a ConnectorDefinition, or returns a fault made of a
// path and a message. parse_connector_definition parses the text, then read_catalog moves the
// catalog keys out of the JSON tree and checks them. What stays in the tree is read by read_top
// and the section readers, which check requests, pages, tombstones and the rest against the
// finished catalog. The records in between hold raw pointers into that tree, so it must outlive
// them. The name lists here work in both directions, text to enum on reading and enum to text at
// the end, so each must keep the order of its enum.
constexpr std::string_view tier_names[] = {"community", "vendor_verified", "official"};
// read_name gives a position in this list and read_top casts it to ResendPolicy: `until_received`
// is at position 1, so it becomes the enumerator with value 1. Reordering the list alone would
// change the meaning of files that already exist.
constexpr std::string_view resend_names[] = {"never", "until_received"};
// Positions here are cast to CredentialKind in read_catalog_file and indexed by it in
// credential_kind_name, so a new kind goes at the same place in both the enum and the list.
constexpr std::string_view credential_names[] = {"api_key", "instance_url_token",
                                                 "instance_url_key_secret", "fields"};

// The record `Top`: the file object once the catalog keys are out.
struct Top {
    std::uint32_t format = 0;
    std::string provider;
    std::uint32_t version = 0;
    Tier tier = Tier::community;
    std::optional<std::string> base_url;
    // The pointers in this record are borrowed from the object given to read_top. They stay null
    // when the key is absent, and moving members out of that object would leave them dangling.
    const Value* auth = nullptr;
    ResendPolicy resend = ResendPolicy::never;
    const Value* outputs = nullptr;
    const Value* miss = nullptr;
    const Value* errors = nullptr;
    const Value* pages = nullptr;
    const Value* methods = nullptr;
    const Value* tombstones = nullptr;
    const Value* headers = nullptr;
    const Value* test = nullptr;
};

// An absent section and a value that is not an array both come back as an empty span, so the
// readers of optional lists need no null check. The span borrows the items of `v`.
std::span<const Value> items_of(const Value* v) {
    if (!v || !v->is_array()) return {};
    return v->items();
}

// Reads scalars into the record, but for larger sections checks at most the outer shape and keeps
// a pointer for a later reader. It changes nothing in the object, so calling it again on the same
// object gives the same result.
Result<Top> read_top(const Value& object) {
    // The position of a name here is the `i` of the switch below and the index into the two bool
    // arrays. A field put in the middle shifts all of them, so the three arrays and the case
    // numbers must change together.
    static constexpr std::string_view fields[] = {
        "$schema", "format", "provider", "version",    "tier",    "base_url",
        "auth",    "resend", "note",     "draft",      "outputs", "miss",
        "errors",  "pages",  "methods",  "tombstones", "headers", "test"};
    static constexpr bool required[] = {false, true,  true,  true,  true,  false,
                                        true,  true,  false, false, false, false,
                                        false, false, true,  false, false, false};
    static constexpr bool array_required[] = {true,  true, true, true,  true,  true,
                                              true,  true, true, false, false, true,
                                              false, true, true, false, false, true};
    Top top;
    auto read = read_record(
        tree(object), {"struct Top", fields}, required, array_required,
        [&](std::size_t i, const Reader& v) -> json::ReadResult {
            const Value& value = v.value();
            // Null passes as if the key were absent, and a string is checked and then dropped.
            // `$schema` and `note` are read this way, so neither reaches the record.
            auto want_string = [&]() -> json::ReadResult {
                if (value.is_null()) return {};
                auto s = v.read_string();
                if (!s) return std::unexpected(std::move(s.error()));
                return {};
            };
            // Null is refused here, unlike for `miss`, `pages` and `test`: `outputs`, `errors`,
            // `methods` and `tombstones` must be arrays when they are written at all.
            auto want_array = [&](const Value*& slot) -> json::ReadResult {
                if (!value.is_array()) return std::unexpected(v.invalid_type("a sequence"));
                slot = &value;
                return {};
            };
            switch (i) {
                case 0:
                case 8:
                    return want_string();
                case 1:
                case 3: {
                    auto n = v.read_u32();
                    if (!n) return std::unexpected(std::move(n.error()));
                    (i == 1 ? top.format : top.version) = *n;
                    return {};
                }
                case 2: {
                    auto s = v.read_string();
                    if (!s) return std::unexpected(std::move(s.error()));
                    top.provider = std::string(*s);
                    return {};
                }
                case 4:
                case 7: {
                    // One branch serves two enums, and `i` picks both the list of names and the
                    // slot. For `tier`, `official` is at position 2 and is cast to the Tier with
                    // value 2.
                    auto n = read_name(v, i == 4 ? Names(tier_names) : Names(resend_names));
                    if (!n) return std::unexpected(std::move(n.error()));
                    if (i == 4)
                        top.tier = static_cast<Tier>(*n);
                    else
                        top.resend = static_cast<ResendPolicy>(*n);
                    return {};
                }
                case 5:
                    return read_optional_string(v, top.base_url);
                case 6:
                    // The pointer is stored with no look at the value, even for null; read_auth
                    // judges the content later.
                    top.auth = &value;
                    return {};
                case 9: {
                    // The strings of `draft` are collected only to check their shape, and the list
                    // is dropped on return.
                    std::vector<std::string> drop;
                    return read_strings(v, drop);
                }
                case 10:
                    return want_array(top.outputs);
                case 11:
                    // A written null leaves the pointer null, so later code treats it just like an
                    // absent key.
                    if (!value.is_null()) top.miss = &value;
                    return {};
                case 12:
                    return want_array(top.errors);
                case 13:
                    if (!value.is_null()) top.pages = &value;
                    return {};
                case 14:
                    return want_array(top.methods);
                case 15:
                    return want_array(top.tombstones);
                case 16: {
                    // The values are only checked to be strings here. The pointer is stored after
                    // the whole map has passed, and check_headers reads the content later.
                    auto r =
                        v.read_map("a map", [](std::size_t, const Reader& m) -> json::ReadResult {
                            auto s = m.read_string();
                            if (!s) return std::unexpected(std::move(s.error()));
                            return {};
                        });
                    if (!r) return r;
                    top.headers = &value;
                    return {};
                }
                case 17:
                    if (!value.is_null()) top.test = &value;
                    return {};
            }
            return {};
        });
    // A fault in any top-level field is reported at the root path; the message has to tell which
    // field it was.
    if (!read) return fail("/", read.error());
    return top;
}

// Reads each entry and checks it against the finished catalog and the file's version, so both must
// be settled before the call. The entries keep the order of the file, and a fault carries the
// entry's position, as in `/tombstones/2/reason`.
Result<std::vector<Tombstone>> read_tombstones(std::span<const Value> items,
                                               const std::string& base,
                                               std::span<const MethodCatalogEntry> methods,
                                               std::uint32_t version) {
    static constexpr std::string_view fields[] = {"method", "removed_in", "reason", "replacement"};
    static constexpr bool required[] = {true, true, true, false};
    static constexpr bool array_required[] = {true, true, true, true};
    // The match is exact, on the catalog id.
    auto is_method = [&](std::string_view id) {
        return std::any_of(methods.begin(), methods.end(),
                           [&](const auto& m) { return m.id == id; });
    };
    std::vector<Tombstone> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string path = base + "/" + std::to_string(i);
        Tombstone t;
        auto read =
            read_record(tree(items[i]), {"struct TombstoneFile", fields}, required, array_required,
                        [&](std::size_t k, const Reader& v) -> json::ReadResult {
                            if (k == 1) {
                                auto n = v.read_u32();
                                if (!n) return std::unexpected(std::move(n.error()));
                                t.removed_in = *n;
                                return {};
                            }
                            if (k == 3) return read_optional_string(v, t.replacement);
                            auto s = v.read_string();
                            if (!s) return std::unexpected(std::move(s.error()));
                            (k == 0 ? t.method : t.reason) = std::string(*s);
                            return {};
                        });
        if (!read) return fail(path, read.error());
        // `*` is accepted in place of an id. Any other name must still be in the catalog, so a
        // method cannot be deleted from `methods` in the same step that gives it a tombstone.
        if (t.method != "*" && !is_method(t.method))
            return fail(
                path + "/method",
                fill("`{}`: a removed method stays in the catalog, so what names it still reads",
                     t.method));
        // Both ends are allowed: in a file of version 3, `removed_in` may be 1, 2 or 3, while 0
        // and 4 are refused.
        if (t.removed_in < 1 || t.removed_in > version)
            return fail(path + "/removed_in", fill("a version from 1 to this file's version ({})",
                                                   std::to_string(version)));
        if (trim_unicode_space(t.reason).empty())
            return fail(path + "/reason", "say why it was removed");
        // The replacement is optional, but once given it must be a catalog id other than the
        // removed method itself. `*` is not taken as a replacement unless a method has that id.
        if (t.replacement && (!is_method(*t.replacement) || *t.replacement == t.method))
            return fail(path + "/replacement",
                        fill("`{}` is not another method of this catalog", *t.replacement));
        out.push_back(std::move(t));
    }
    return out;
}

// `take_object_keys`: moves the listed keys into a new object, in the order of the list.
Value take_object_keys(Value& object, std::span<const std::string_view> keys) {
    // Keys that are absent are skipped, so the result may hold fewer members than the list. A
    // source that is not an object gives an empty object, which leaves its faults to the readers
    // that come later.
    Value taken = Value::object();
    if (!object.is_object()) return taken;
    for (std::string_view key : keys)
        if (auto m = object.take_member(key)) taken.members().push_back(std::move(*m));
    return taken;
}

// The catalog keys after the check of their shapes, before the check of their values. The pointers
// in `results` and `objects` lead into the object given to read_catalog_file and are valid only
// while it lives. Since `results` is a sorted map, the declarations are later read by name and not
// in file order.
struct CatalogFile {
    std::string name, category, logo;
    std::optional<RateLimit> rate_limit;
    std::optional<std::uint64_t> timeout_ms;
    bool long_running = false;
    std::map<std::string, const Value*> results;
    std::vector<const Value*> objects;
    CredentialKind credential = CredentialKind::api_key;
    std::vector<ConnectionField> connection;
};

// Fills `f` in place, so a fault can leave it half filled; the caller gives up the whole catalog
// in that case.
json::ReadResult read_connection_field(const Reader& r, ConnectionField& f) {
    static constexpr std::string_view fields[] = {"name", "label", "kind", "required", "help"};
    static constexpr bool required[] = {true, true, true, false, true};
    // The position is cast to ConnectionKind below, so the order must match that enum.
    static constexpr std::string_view kinds[] = {"text", "secret", "url"};
    return read_record(
        r, {"struct ConnectionFile", fields}, required, required,
        [&](std::size_t i, const Reader& v) -> json::ReadResult {
            if (i == 2) {
                const json::VariantForm form{kinds, "a string"};
                auto k = v.read_variant(
                    form, [&](std::size_t index, const Reader* payload) -> json::ReadResult {
                        // Only `url` carries data, its list of strings, and naming it without that
                        // list is a fault. For `text` and `secret` a payload may be left out, and
                        // one that is present must read as a unit.
                        if (index == 2) {
                            if (!payload)
                                return std::unexpected(
                                    json::invalid_type("unit variant", "newtype variant"));
                            return read_strings(*payload, f.url_list);
                        }
                        if (payload) return payload->read_unit();
                        return {};
                    });
                if (!k) return std::unexpected(std::move(k.error()));
                f.kind = static_cast<ConnectionKind>(*k);
                return {};
            }
            if (i == 3) {
                auto b = v.read_bool();
                if (!b) return std::unexpected(std::move(b.error()));
                f.required = *b;
                return {};
            }
            auto s = v.read_string();
            if (!s) return std::unexpected(std::move(s.error()));
            (i == 0 ? f.name : i == 1 ? f.label : f.help) = std::string(*s);
            return {};
        });
}

// Checks types and names only. Ranges, such as that of `timeout_ms`, and the rules between fields
// are left to read_catalog and check_connection.
Result<CatalogFile> read_catalog_file(const Value& object) {
    static constexpr std::string_view fields[] = {
        "name",         "category", "logo",    "rate_limit", "timeout_ms",
        "long_running", "results",  "objects", "credential", "connection"};
    static constexpr bool required[] = {true,  true,  true,  false, false,
                                        false, false, false, false, false};
    CatalogFile c;
    auto read = read_record(
        tree(object), {"struct CatalogFile", fields, json::UnknownFields::Refuse, false}, required,
        required, [&](std::size_t i, const Reader& v) -> json::ReadResult {
            const Value& value = v.value();
            switch (i) {
                case 0:
                case 1:
                case 2: {
                    auto s = v.read_string();
                    if (!s) return std::unexpected(std::move(s.error()));
                    (i == 0 ? c.name : i == 1 ? c.category : c.logo) = std::string(*s);
                    return {};
                }
                case 3:
                    if (value.is_null()) return {};
                    // The optional needs a value before the call, because read_rate_file writes
                    // into it through a reference.
                    c.rate_limit.emplace();
                    return read_rate_file(v, *c.rate_limit);
                case 4: {
                    if (value.is_null()) return {};
                    auto n = v.read_u64();
                    if (!n) return std::unexpected(std::move(n.error()));
                    c.timeout_ms = *n;
                    return {};
                }
                case 5: {
                    auto b = v.read_bool();
                    if (!b) return std::unexpected(std::move(b.error()));
                    c.long_running = *b;
                    return {};
                }
                case 6:
                    if (!value.is_object()) return std::unexpected(v.invalid_type("a map"));
                    // Stores the address of the value inside the tree, not a copy; read_catalog
                    // turns it into a ResultDeclaration while the tree is still alive.
                    for (const json::Member& m : value.members()) c.results[m.key] = &m.value;
                    return {};
                case 7:
                    if (!value.is_array()) return std::unexpected(v.invalid_type("a sequence"));
                    for (const Value& o : value.items()) c.objects.push_back(&o);
                    return {};
                case 8: {
                    if (value.is_null()) return {};
                    auto n = read_name(v, credential_names);
                    if (!n) return std::unexpected(std::move(n.error()));
                    c.credential = static_cast<CredentialKind>(*n);
                    return {};
                }
                case 9:
                    return v.read_array("a sequence",
                                        [&](std::size_t, const Reader& item) -> json::ReadResult {
                                            // The new element is added first and then filled in
                                            // place. Growing the vector may move earlier elements,
                                            // so the reference from `back()` is used for this one
                                            // item only.
                                            c.connection.emplace_back();
                                            return read_connection_field(item, c.connection.back());
                                        });
            }
            return {};
        });
    if (!read) return fail("/", read.error());
    return c;
}

// Checks that the declared fields fit the credential kind. It runs before resolve_auth, which is
// given the same credential and connection. Fields beyond the needed ones are allowed as long as
// their names are unique and not blank.
Check check_connection(const CatalogFile& c) {
    if (c.credential == CredentialKind::api_key) {
        if (!c.connection.empty())
            return fail("/connection", "only an instance URL credential declares a connection");
        return {};
    }
    for (std::size_t i = 0; i < c.connection.size(); ++i) {
        const ConnectionField& f = c.connection[i];
        const std::string path = "/connection/" + std::to_string(i);
        if (is_unicode_space_only(f.name) || is_unicode_space_only(f.label))
            return fail(path, "a field has a name and a label");
        // Each name is compared with the earlier ones only, so the fault points at the repeat: for
        // names a, b, a it is `/connection/2/name`.
        for (std::size_t k = 0; k < i; ++k)
            if (c.connection[k].name == f.name)
                return fail(path + "/name", fill("`{}` is declared twice", f.name));
    }
    if (c.credential == CredentialKind::fields) return check_fields_connection(c.connection);
    // One field that an instance URL credential must have. An empty `kind` means that any kind
    // will do, as for `client_id`.
    struct Need {
        std::string_view name;
        std::optional<ConnectionKind> kind;
    };
    static const Need token[] = {{"instance_url", ConnectionKind::url},
                                 {"api_token", ConnectionKind::secret}};
    static const Need key_secret[] = {{"instance_url", ConnectionKind::url},
                                      {"client_id", std::nullopt},
                                      {"client_secret", ConnectionKind::secret}};
    const std::span<const Need> needs = c.credential == CredentialKind::instance_url_token
                                            ? std::span<const Need>(token)
                                            : key_secret;
    for (const Need& need : needs) {
        // Name, required flag and kind must all hold on the same field. An `api_token` that is
        // required but of kind text does not count, and the message then asks for a required field
        // of kind secret.
        const bool met =
            std::any_of(c.connection.begin(), c.connection.end(), [&](const ConnectionField& f) {
                return f.name == need.name && f.required && (!need.kind || f.kind == *need.kind);
            });
        if (met) continue;
        std::string message = "`" + std::string(credential_kind_name(c.credential)) +
                              "` needs a required `" + std::string(need.name) + "` field";
        if (need.kind)
            message += need.kind == ConnectionKind::url ? " of kind url" : " of kind secret";
        return fail("/connection", message);
    }
    return {};
}

// What read_catalog hands back. The parts are separate because parse_connector_definition moves
// each into its own member of the definition.
struct Catalog {
    CatalogEntry entry;
    std::vector<ObjectListing> objects;
    std::map<std::string, std::shared_ptr<const ResultDeclaration>> results;
};

// `read_catalog`: takes the catalog keys out of the file object and reads them.
Result<Catalog> read_catalog(Value& file) {
    // Must list the same keys as `fields` in read_catalog_file. A key missing here would stay in
    // the file object and never reach that reader.
    static constexpr std::string_view catalog_keys[] = {
        "name",         "category", "logo",    "rate_limit", "timeout_ms",
        "long_running", "results",  "objects", "credential", "connection"};
    // `id` and `fields` are not in this list, so they stay in the method object, where the request
    // step still finds them.
    static constexpr std::string_view method_keys[] = {
        "label",       "description", "kind",   "verb",   "path",          "pagination",
        "result_path", "rate_limit",  "inputs", "one_of", "output_fields", "output_paths",
        "example",     "logo",        "result", "success"};
    // Has to come before read_top, whose field list has none of these keys. CatalogFile points
    // into this object, so it must live until the results and objects have been read.
    Value catalog_object = take_object_keys(file, catalog_keys);

    // Pairs the keys taken from one method with a copy of its id. The id is empty when it is
    // absent or not a string.
    struct MethodCatalogObject {
        std::optional<std::string> id;
        Value catalog;
    };
    std::vector<MethodCatalogObject> method_objects;
    std::vector<QueryInput> query_inputs, numeric_query_inputs;
    // If `methods` is not an array the list stays empty here, and read_top refuses the file a few
    // steps later.
    if (Value* methods = file.find("methods"); methods && methods->is_array()) {
        for (Value& m : methods->items()) {
            MethodCatalogObject mo;
            if (const Value* id = m.find("id"); id && id->is_string()) mo.id = id->as_string();
            // A first look at the request fields, only to learn which inputs go into the query,
            // because check_object needs that. Entries of another shape are skipped without a
            // fault.
            if (const Value* fields = m.find("fields"); fields && fields->is_array()) {
                for (const Value& f : fields->items()) {
                    const Value* in = f.find("in");
                    const Value* input = f.find("input");
                    if (!in || !in->is_string() || in->as_string() != "query" || !input ||
                        !input->is_string())
                        continue;
                    QueryInput q{mo.id.value_or(""), input->as_string()};
                    const Value* kind = f.find("kind");
                    // `id`, `number` and `integer` count as numeric. An input `page` of kind
                    // `integer` is put in both lists, while one with another kind or none is put
                    // in the general list only.
                    if (kind && kind->is_string() &&
                        (kind->as_string() == "id" || kind->as_string() == "number" ||
                         kind->as_string() == "integer"))
                        numeric_query_inputs.push_back(q);
                    // The move comes after the numeric list has taken its copy; the other way
                    // round, that copy would be made from an emptied value.
                    query_inputs.push_back(std::move(q));
                }
            }
            // One element is added for every method, whatever its shape, so positions here equal
            // positions in the file and the paths built from them are right.
            mo.catalog = take_object_keys(m, method_keys);
            method_objects.push_back(std::move(mo));
        }
    }

    // Reading the top level first means that its faults are reported before those of the catalog.
    // It also supplies `auth`, which is dereferenced below with no null check and relies on being
    // marked as required.
    auto top = read_top(file);
    if (!top) return std::unexpected(std::move(top.error()));
    if (!is_snake_id(top->provider))
        return fail("/provider", "lowercase letters, digits and `_`, starting with a letter");
    auto file_catalog = read_catalog_file(catalog_object);
    if (!file_catalog) return std::unexpected(std::move(file_catalog.error()));
    CatalogFile& c = *file_catalog;
    if (auto r = check_connection(c); !r) return std::unexpected(std::move(r.error()));
    auto auth_file = read_auth(*top->auth);
    if (!auth_file) return std::unexpected(std::move(auth_file.error()));
    auto auth = resolve_auth(*auth_file, c.credential, c.connection);
    if (!auth) return std::unexpected(std::move(auth.error()));
    // A timeout is optional; when given, 1 and 300000 are both accepted, and 0 and 300001 are
    // refused.
    if (c.timeout_ms && (*c.timeout_ms < 1 || *c.timeout_ms > 300000))
        return fail("/timeout_ms", "from 1 to 300000");
    if (c.rate_limit)
        if (auto r = check_rate_limit(*c.rate_limit, "/rate_limit"); !r)
            return std::unexpected(std::move(r.error()));

    Catalog out;
    // Results come before methods because check_method_catalog is given the finished map.
    for (const auto& [name, value] : c.results) {
        auto declaration = read_result_declaration(name, *value);
        if (!declaration) return std::unexpected(std::move(declaration.error()));
        out.results.emplace(name,
                            std::make_shared<const ResultDeclaration>(std::move(*declaration)));
    }
    std::vector<std::string> object_names;
    for (std::size_t i = 0; i < c.objects.size(); ++i) {
        auto o = read_object(*c.objects[i], i);
        if (!o) return std::unexpected(std::move(o.error()));
        // The name is copied before the object is moved away on the next line.
        object_names.push_back(o->name);
        out.objects.push_back(std::move(*o));
    }
    CatalogEntry& entry = out.entry;
    // Methods and objects refer to each other, so the work is split: objects are read first to
    // give their names, methods are checked with those names, and objects are checked last against
    // the complete methods. During this loop `entry.methods` holds only the methods before `i`.
    for (std::size_t i = 0; i < method_objects.size(); ++i) {
        auto m = check_method_catalog(i, method_objects[i].id, method_objects[i].catalog,
                                      "/methods/" + std::to_string(i), entry.methods, out.results,
                                      object_names);
        if (!m) return std::unexpected(std::move(m.error()));
        // Every method gets a copy of the same auth, which is why the caller can later take it
        // from the first entry.
        m->auth = *auth;
        entry.methods.push_back(std::move(*m));
    }
    // Needs all methods at once, so it cannot move into the loop above.
    if (auto r = check_placements_against_methods(*auth, entry.methods); !r)
        return std::unexpected(std::move(r.error()));
    for (std::size_t i = 0; i < out.objects.size(); ++i)
        if (auto r = check_object(out.objects[i], "/objects/" + std::to_string(i), entry.methods,
                                  query_inputs, numeric_query_inputs);
            !r)
            return std::unexpected(std::move(r.error()));

    entry.provider = top->provider;
    entry.name = std::move(c.name);
    entry.category = std::move(c.category);
    entry.logo = std::move(c.logo);
    entry.credential = c.credential;
    // For `api_key`, check_connection has already made sure that there is nothing to move.
    if (c.credential != CredentialKind::api_key) entry.connection = std::move(c.connection);
    entry.long_running = c.long_running;
    entry.timeout_ms = c.timeout_ms;
    if (c.rate_limit) {
        entry.requests_per_minute = c.rate_limit->requests_per_minute;
        entry.window_ms = c.rate_limit->window_ms;
    }
    return out;
}

bool is_origin(std::string_view url) {
    if (!url.starts_with("https://")) return false;
    const std::string_view rest = url.substr(8);
    return !rest.empty() && rest.find_first_of("/?#@") == std::string_view::npos &&
           !has_unicode_space(rest);
}

}  // namespace

// The stages depend on each other: the catalog is built first, then completed from the text, and
// then every other section is checked against it. Nothing is returned until all sections have
// passed, so a caller never sees a partly filled definition.
std::expected<ConnectorDefinition, DefinitionFault> parse_connector_definition(
    std::string_view text) {
    json::ParseOptions options;
    // A repeated key is not a fault; the last one counts. With `tier` written first as `community`
    // and then as `official`, the tier is `official`.
    options.duplicate_keys = json::DuplicateKeys::KeepLast;
    auto parsed = json::parse(text, options);
    if (!parsed) return fail("/", parsed.error().text());
    Value& file = *parsed;
    if (!file.is_object()) return fail("/", "a connector file is a JSON object");
    // Checked on the raw tree before anything else, so a file of another format gets this message
    // and not a fault about some key. The number is compared by its text, not by its value.
    const Value* format = file.find("format");
    if (!format || !format->is_number() || format->number_text() != "2")
        return fail("/format", "a file that declares its catalog is format 2");

    auto catalog = read_catalog(file);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    std::vector<MethodCatalogEntry>& entries = catalog->entry.methods;

    // The methods are read a second time, from the text itself, and matched to the catalog entries
    // by position. An example found there replaces the one in the entry; without one, the entry
    // keeps what it has.
    auto written = read_written_methods(text);
    if (!written) return fail("/", written.error().text());
    for (std::size_t i = 0; i < std::min(entries.size(), written->size()); ++i) {
        if ((*written)[i].example) entries[i].example = (*written)[i].example;
        if (auto r = apply_written_inputs(entries[i].inputs, (*written)[i].inputs,
                                          "/methods/" + std::to_string(i) + "/inputs");
            !r)
            return std::unexpected(std::move(r.error()));
    }

    // The record made inside read_catalog was local to it, so the remaining sections need a new
    // one. The file object has not changed in between.
    auto top = read_top(file);
    if (!top) return std::unexpected(std::move(top.error()));
    // Must come before the tombstones, whose allowed range runs from 1 to this version and would
    // be empty for 0.
    if (top->version < 1) return fail("/version", "starts at 1");

    ConnectorDefinition d;
    // With these two kinds the origin belongs to each connection, so a fixed one in the file is
    // refused and `d.base_url` is not set. With `api_key` and `fields` it is required.
    if (catalog->entry.credential == CredentialKind::instance_url_token ||
        catalog->entry.credential == CredentialKind::instance_url_key_secret) {
        if (top->base_url)
            return fail("/base_url", "an instance URL vendor reads its origin from the connection");
    } else {
        if (!top->base_url || !is_origin(*top->base_url))
            return fail("/base_url", "an https:// origin with no path, query or credentials");
        d.base_url = *top->base_url;
    }
    // The first entry's auth stands for all of them, and null is passed when the catalog has no
    // methods.
    auto headers = check_headers(top->headers, entries.empty() ? nullptr : &entries.front().auth);
    if (!headers) return std::unexpected(std::move(headers.error()));
    auto test = read_test(top->test, catalog->entry);
    if (!test) return std::unexpected(std::move(test.error()));
    // Without a `miss` section read_match is not called and the member keeps its default. By
    // contrast, read_test and read_pages are called even with a null pointer.
    if (top->miss) {
        auto miss = read_match(*top->miss, "/miss");
        if (!miss) return std::unexpected(std::move(miss.error()));
        d.miss = std::move(*miss);
    }
    auto errors = read_error_rules(items_of(top->errors), "/errors");
    if (!errors) return std::unexpected(std::move(errors.error()));
    auto pages = read_pages(top->pages, entries);
    if (!pages) return std::unexpected(std::move(pages.error()));
    const auto methods = items_of(top->methods);
    for (std::size_t i = 0; i < methods.size(); ++i) {
        auto request = read_method_request(methods[i], "/methods/" + std::to_string(i), entries);
        if (!request) return std::unexpected(std::move(request.error()));
        d.methods.push_back(std::move(*request));
    }
    // For `fields` credentials, makes sure that a request field and a connection field are never
    // written to the same spot. If a placement puts `token` in the query, a query field with wire
    // name `token` is refused, while a body field of that name passes.
    for (const MethodCatalogEntry& entry : entries) {
        if (entry.auth.kind != ProviderAuth::Kind::Fields) continue;
        for (std::size_t i = 0; i < d.methods.size(); ++i)
            for (const RequestField& f : d.methods[i].fields)
                for (const Placement& p : entry.auth.placements) {
                    // Only body, query and path can clash here; placements of other kinds match no
                    // request field.
                    const bool same_place =
                        (f.location == FieldLocation::body && p.kind == PlacementKind::body) ||
                        (f.location == FieldLocation::query && p.kind == PlacementKind::query) ||
                        (f.location == FieldLocation::path && p.kind == PlacementKind::path);
                    if (same_place && f.wire == p.second)
                        return fail("/methods/" + std::to_string(i) + "/fields",
                                    fill("`{}` is also where a connection field goes", f.wire));
                }
    }
    auto tombstones =
        read_tombstones(items_of(top->tombstones), "/tombstones", entries, top->version);
    if (!tombstones) return std::unexpected(std::move(tombstones.error()));
    auto outputs = read_outputs(items_of(top->outputs), "/outputs");
    if (!outputs) return std::unexpected(std::move(outputs.error()));

    d.pages = std::move(*pages);
    d.outputs = std::move(*outputs);
    d.errors = std::move(*errors);
    d.tombstones = std::move(*tombstones);
    d.objects = std::move(catalog->objects);
    d.headers = std::move(*headers);
    // `entries` refers to the methods inside this entry, so the move must stay after their last
    // use above.
    d.catalog = std::move(catalog->entry);
    d.test = std::move(*test);
    d.version = top->version;
    d.tier = top->tier;
    d.resend = top->resend;
    d.results = std::move(catalog->results);
    return d;
}

// The reverse of the cast in read_top: the value is used directly as an index, so it must be one
// of the listed tiers. The view points at static text and stays valid.
std::string_view tier_name(Tier tier) noexcept { return tier_names[static_cast<int>(tier)]; }
std::string_view resend_policy_name(ResendPolicy policy) noexcept {
    return resend_names[static_cast<int>(policy)];
}
// Also used in check_connection, so the name in its message is spelled just as the file has to
// write it.
std::string_view credential_kind_name(CredentialKind kind) noexcept {
    return credential_names[static_cast<int>(kind)];
}
// Works like the functions above, so `verb_names` must follow the order of Verb.
std::string_view verb_name(Verb verb) noexcept { return verb_names[static_cast<int>(verb)]; }

}  // namespace zevadev::connectors
