// The `auth` section, the rules of a fields credential, placements, fixed headers and the
// connection test.

#include <algorithm>

#include "reading.hpp"

namespace zevadev::connectors::detail {

namespace {

// The order matters: read_auth casts the index of the matched name to AuthFile::Form and also
// tests it directly, with 0 for header, 1 for query and 2 for fields.
constexpr std::string_view auth_forms[] = {"header", "query", "fields"};
// The index of a name is cast to PlacementKind in read_placement, so this list and that enum have
// to keep the same order.
constexpr std::string_view placement_places[] = {"header", "query", "body", "path", "basic"};

// A placement is internally tagged by `in`; its keys depend on the place.
json::ReadResult read_placement(const Reader& r, Placement& p) {
    const Value& v = r.value();
    if (!v.is_object())
        return std::unexpected(r.invalid_type("internally tagged enum PlacementFile"));
    // The tag is read ahead of the rest because it picks the keys the record may have. The record
    // reader then meets `in` a second time and skips it as index 0.
    const Value* in = v.find("in");
    if (!in) return std::unexpected(json::missing_field("in"));
    auto place = read_name(r.child(*in), placement_places);
    if (!place) return std::unexpected(std::move(place.error()));
    p.kind = static_cast<PlacementKind>(*place);
    static constexpr std::string_view header_fields[] = {"in", "field", "name", "prefix"};
    // `in` is marked as not required in these tables because its absence has already been refused
    // above.
    static constexpr bool header_required[] = {false, true, true, false};
    static constexpr std::string_view named_fields[] = {"in", "field", "name"};
    static constexpr bool named_required[] = {false, true, true};
    static constexpr std::string_view basic_fields[] = {"in", "username", "password"};
    static constexpr bool basic_required[] = {false, true, true};
    // Query, body and path take the same `field` and `name`, so that table is the default. Header
    // adds an optional `prefix`, and basic swaps in `username` and `password`.
    std::span<const std::string_view> fields = named_fields;
    std::span<const bool> required = named_required;
    if (p.kind == PlacementKind::header) fields = header_fields, required = header_required;
    if (p.kind == PlacementKind::basic) fields = basic_fields, required = basic_required;
    return read_record(r, {"struct PlacementFile", fields, json::UnknownFields::Refuse, false},
                       required, required, [&](std::size_t i, const Reader& f) -> json::ReadResult {
                           if (i == 0) return {};
                           // The three text slots change meaning with the kind: first is the field
                           // or the username, second the destination name or the password, third
                           // the header prefix. accepts_name and check_placements rely on this
                           // layout, which follows the key order of the tables above.
                           return into(f, i == 1 ? p.first : i == 2 ? p.second : p.third);
                       });
}

}  // namespace

// Reads one of the three auth forms into a flat AuthFile: header fills name and prefix, query
// fills name, fields fills placements. The callback works from the index of the matched form, and
// `form` itself is set only after the whole read has succeeded.
Result<AuthFile> read_auth(const Value& v) {
    AuthFile a;
    const json::VariantForm form{auth_forms, "enum AuthFile"};
    auto read = tree(v).read_variant(
        form, [&](std::size_t index, const Reader* payload) -> json::ReadResult {
            // A form written as a bare name comes without a payload, and all three forms need one.
            if (!payload)
                return std::unexpected(json::invalid_type("unit variant", "struct variant"));
            if (index == 2)
                return payload->read_array(
                    "a sequence", [&](std::size_t, const Reader& item) -> json::ReadResult {
                        // The element is added first so that read_placement can fill it in place;
                        // a failure leaves it half filled, but read_auth then returns the error
                        // and drops the list.
                        a.placements.emplace_back();
                        return read_placement(item, a.placements.back());
                    });
            static constexpr std::string_view header_fields[] = {"name", "prefix"};
            static constexpr bool header_required[] = {true, true};
            static constexpr std::string_view query_fields[] = {"name"};
            static constexpr bool query_required[] = {true};
            if (index == 0)
                return read_record(*payload, {"struct variant AuthFile::Header", header_fields},
                                   header_required, header_required,
                                   [&](std::size_t i, const Reader& f) {
                                       return into(f, i == 0 ? a.name : a.prefix);
                                   });
            return read_record(*payload, {"struct variant AuthFile::Query", query_fields},
                               query_required, query_required,
                               [&](std::size_t, const Reader& f) { return into(f, a.name); });
        });
    if (!read) return fail("/auth", read.error());
    a.form = static_cast<AuthFile::Form>(*read);
    return a;
}

// Holds the connection of a fields credential to at most 4 fields with short snake names, no URL
// kind and at least one secret. An empty list skips the loop and is refused by the last test,
// because none_of is true over nothing.
Check check_fields_connection(std::span<const ConnectionField> connection) {
    if (connection.size() > 4) return fail("/connection", "at most 4 fields");
    for (std::size_t i = 0; i < connection.size(); ++i) {
        const std::string path = "/connection/" + std::to_string(i);
        if (connection[i].name.size() > 32 || !is_snake_id(connection[i].name))
            return fail(path + "/name",
                        "lowercase letters, digits and `_`, starting with a letter, at most 32");
        if (connection[i].kind == ConnectionKind::url)
            return fail(
                path + "/kind",
                "a fields credential holds text and secrets; a URL is an instance credential");
    }
    if (std::none_of(connection.begin(), connection.end(),
                     [](const ConnectionField& f) { return f.kind == ConnectionKind::secret; }))
        return fail("/connection", "a fields credential holds at least one secret");
    return {};
}

namespace {

// Decides whether the destination name suits its place. Basic is accepted without a look, since
// its `second` is the name of a connection field and not a destination; check_placements looks
// that up later.
bool accepts_name(const Placement& p) {
    // ASCII letters, digits, `_` and `-` need no escaping in a query string or as a JSON key. An
    // empty name is refused explicitly because all_of is true for it.
    auto plain = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
    };
    switch (p.kind) {
        case PlacementKind::header: {
            if (!is_token(p.second)) return false;
            std::size_t i = 0;
            // The prefix may be empty, but a control character in it, such as a line break that
            // would end the header early, refuses the placement.
            for (; i < p.third.size(); ++i) {
                const auto b = static_cast<unsigned char>(p.third[i]);
                if (b < 0x20 || b == 0x7F) return false;
                // U+0080..U+009F are C2 80..C2 9F in UTF-8.
                if (b == 0xC2 && i + 1 < p.third.size() &&
                    static_cast<unsigned char>(p.third[i + 1]) <= 0x9F)
                    return false;
            }
            // Authorization is allowed before the reserved names are asked about, so a placement
            // can carry the credential there whatever that list holds.
            return ascii_lower(p.second) == "authorization" || !is_reserved_header_name(p.second);
        }
        case PlacementKind::query:
        case PlacementKind::body:
            return plain(p.second);
        case PlacementKind::path:
            return p.second.size() <= 32 && is_snake_id(p.second);
        case PlacementKind::basic:
            return true;
    }
    return false;
}

// Matches connection fields and placements by name in both directions. The first loop refuses a
// placement whose field is unknown or already used, or whose destination is taken; the second
// refuses a field that no placement reads. The first fault found is the one reported.
Result<ProviderAuth> check_placements(std::span<const ConnectionField> connection,
                                      std::span<const Placement> placements) {
    if (placements.empty()) return fail("/auth/fields", "says where each connection field goes");
    std::vector<std::pair<std::string, std::string>> destinations;
    std::vector<std::string> read;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const Placement& p = placements[i];
        const std::string path = "/auth/fields/" + std::to_string(i);
        if (!accepts_name(p)) return fail(path + "/name", "not a name this place accepts");
        std::pair<std::string, std::string> destination;
        switch (p.kind) {
            case PlacementKind::header:
                // Header names compare without case, so X-Key and x-key clash here, while query,
                // body and path names keep their case.
                destination = {"header", ascii_lower(p.second)};
                break;
            case PlacementKind::basic:
                // Basic authentication travels in the Authorization header, so it is booked under
                // that name. A basic placement next to a header placement called Authorization is
                // refused as two writers of one header.
                destination = {"header", "authorization"};
                break;
            case PlacementKind::query:
                destination = {"query", p.second};
                break;
            case PlacementKind::body:
                destination = {"body", p.second};
                break;
            case PlacementKind::path:
                destination = {"path", p.second};
                break;
        }
        if (std::find(destinations.begin(), destinations.end(), destination) != destinations.end())
            return fail(
                path, fill("two placements write {} `{}`", destination.first, destination.second));
        destinations.push_back(destination);
        std::vector<std::string_view> fields{p.first};
        // Basic reads two connection fields, so both have to exist and both count as placed.
        // Naming one field as username and password is refused as placed twice.
        if (p.kind == PlacementKind::basic) fields.push_back(p.second);
        for (std::string_view name : fields) {
            const auto field =
                std::find_if(connection.begin(), connection.end(),
                             [&](const ConnectionField& f) { return f.name == name; });
            if (field == connection.end())
                return fail(path, fill("`{}` is not a connection field", name));
            if (std::find(read.begin(), read.end(), name) != read.end())
                return fail(path, fill("`{}` is placed twice", name));
            read.emplace_back(name);
            // The path is the only place closed to secrets; the others take either kind of field.
            if (p.kind == PlacementKind::path && field->kind == ConnectionKind::secret)
                return fail(path, "a secret never goes in a URL path");
        }
    }
    // This has to follow the loop above, which completes `read`. The index in the error is that of
    // the connection field, not of a placement.
    for (std::size_t i = 0; i < connection.size(); ++i)
        if (std::find(read.begin(), read.end(), connection[i].name) == read.end())
            return fail("/connection/" + std::to_string(i),
                        fill("`{}` is never sent", connection[i].name));
    ProviderAuth auth;
    auth.kind = ProviderAuth::Kind::Fields;
    auth.connection.assign(connection.begin(), connection.end());
    auth.placements.assign(placements.begin(), placements.end());
    return auth;
}

}  // namespace

// Turns the parsed section into the auth that requests are signed with. For the header and query
// forms name and prefix are copied over; read_auth never fills the prefix of a query form, so it
// keeps its initial value.
Result<ProviderAuth> resolve_auth(const AuthFile& auth, CredentialKind credential,
                                  std::span<const ConnectionField> connection) {
    // Comparing the two booleans checks both directions at once: it passes when both sides are
    // fields or neither is.
    if ((auth.form == AuthFile::Form::Fields) != (credential == CredentialKind::fields))
        return fail("/auth", "`fields` auth goes with a `fields` credential, and only with it");
    if (auth.form == AuthFile::Form::Fields) return check_placements(connection, auth.placements);
    ProviderAuth out;
    out.kind = auth.form == AuthFile::Form::Header ? ProviderAuth::Kind::Header
                                                   : ProviderAuth::Kind::Query;
    out.name = auth.name;
    out.prefix = auth.prefix;
    return out;
}

// Tests the placements that depend on what a method looks like. `paths` must hold an entry for
// each method, since paths[m] is read without a bounds check and becomes the start of the error
// path.
Check check_placements_against(const ProviderAuth& auth, std::span<const MethodShape> methods,
                               std::span<const std::string> paths) {
    if (auth.kind != ProviderAuth::Kind::Fields) return {};
    for (std::size_t m = 0; m < methods.size(); ++m) {
        const MethodShape& method = methods[m];
        for (const Placement& p : auth.placements) {
            if (p.kind == PlacementKind::header || p.kind == PlacementKind::basic) continue;
            if (p.kind == PlacementKind::body && method.verb != Verb::POST &&
                method.verb != Verb::PUT && method.verb != Verb::PATCH)
                return fail(paths[m] + "/verb",
                            "a connection field in the body needs POST, PUT or PATCH");
            // A path placement named account_id needs the literal text {account_id} in the path of
            // every method, or the field would have nowhere to go.
            if (p.kind == PlacementKind::path &&
                method.path.find("{" + p.second + "}") == std::string_view::npos)
                return fail(paths[m] + "/path",
                            fill("has no `{{}}` for its connection field", p.second));
            // Query, body and path names are all compared with the inputs, wherever the input
            // itself is sent, so one name never has two sources.
            for (const CatalogInput& input : method.inputs)
                if (input.key == p.second)
                    return fail(paths[m] + "/inputs",
                                fill("`{}` is also where a connection field goes", p.second));
        }
    }
    return {};
}

Check check_placements_against_methods(const ProviderAuth& auth,
                                       std::span<const MethodCatalogEntry> methods) {
    std::vector<MethodShape> shapes;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        // Shapes and paths are pushed in step, which keeps their indexes equal; a fault in the
        // third method is reported under /methods/2.
        shapes.push_back({methods[i].verb, methods[i].path, methods[i].inputs});
        paths.push_back("/methods/" + std::to_string(i));
    }
    return check_placements_against(auth, shapes, paths);
}

// Returns the fixed headers sorted by name, or an empty list when `headers` is null. Values are
// read with as_string and no type test, so they are expected to be strings already. `auth` may be
// null, and then only the general names are taken.
Result<std::vector<std::pair<std::string, std::string>>> check_headers(const Value* headers,
                                                                       const ProviderAuth* auth) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (headers)
        for (const json::Member& m : headers->members())
            entries.emplace_back(m.key, m.value.as_string());
    if (entries.size() > 4) return fail("/headers", "at most 4");
    // Names a fixed header may not use, in lower case because the lookup below uses the lowered
    // name. Headers written by the auth join the list; a basic placement adds nothing, as
    // authorization is already in it.
    std::vector<std::string> taken = {"authorization",       "host",   "content-type",
                                      "content-length",      "cookie", "transfer-encoding",
                                      "connection",          "te",     "upgrade",
                                      "proxy-authorization", "expect"};
    if (auth && auth->kind == ProviderAuth::Kind::Header) taken.push_back(ascii_lower(auth->name));
    if (auth && auth->kind == ProviderAuth::Kind::Fields)
        for (const Placement& p : auth->placements)
            if (p.kind == PlacementKind::header) taken.push_back(ascii_lower(p.second));
    // Sorting makes the result and the first reported fault independent of the order in which the
    // headers were written.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, value] : entries) {
        const std::string path = "/headers/" + name;
        const std::string lower = ascii_lower(name);
        if (!is_token(name) || std::find(taken.begin(), taken.end(), lower) != taken.end() ||
            is_reserved_header_name(name))
            return fail(path, "a header the request does not already send");
        // The same control characters are refused as in a placement prefix. Tab is below 0x20, so
        // it is refused too.
        bool control = false;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto b = static_cast<unsigned char>(value[i]);
            if (b < 0x20 || b == 0x7F ||
                (b == 0xC2 && i + 1 < value.size() &&
                 static_cast<unsigned char>(value[i + 1]) <= 0x9F))
                control = true;
        }
        if (is_unicode_space_only(value) || control)
            return fail(path, "a value with no control characters");
        // An accepted name becomes taken, which catches spellings that differ only in case:
        // X-Trace passes and x-trace after it is refused.
        taken.push_back(lower);
    }
    return entries;
}

// A connection test is mandatory for a fields credential and refused for other kinds, so an empty
// result means the credential is not fields.
Result<std::optional<ConnectionTest>> read_test(const Value* test, const CatalogEntry& catalog) {
    if (catalog.credential != CredentialKind::fields) {
        if (test) return fail("/test", "only a fields connection names a test");
        return std::optional<ConnectionTest>();
    }
    if (!test) return fail("/test", "a fields connection names its connection test");
    ConnectionTest t;
    static constexpr std::string_view fields[] = {"verb", "path"};
    static constexpr bool required[] = {true, true};
    auto read = read_record(tree(*test), {"struct TestFile", fields}, required, required,
                            [&](std::size_t i, const Reader& v) -> json::ReadResult {
                                if (i == 1) return into(v, t.path);
                                auto verb = read_name(v, verb_names);
                                if (!verb) return std::unexpected(std::move(verb.error()));
                                // The index within verb_names is used as the Verb value, so the
                                // two orders have to agree.
                                t.verb = static_cast<Verb>(*verb);
                                return {};
                            });
    if (!read) return fail("/test", read.error());
    // This has to come before methods.front() below, which is undefined on an empty list.
    if (catalog.methods.empty())
        return fail("/methods", "a fields connection has a method to sign");
    if (!is_request_path(t.path))
        return fail("/test/path", "a path starts with `/` and has no query or fragment");
    // The test carries no auth of its own; the placements are taken from the first method.
    const ProviderAuth& auth = catalog.methods.front().auth;
    // The test has no inputs either, so a placeholder can only be filled by a path placement:
    // /v1/{account_id}/me needs one named account_id.
    for (const std::string& name : placeholders(t.path)) {
        const bool filled = std::any_of(
            auth.placements.begin(), auth.placements.end(),
            [&](const Placement& p) { return p.kind == PlacementKind::path && p.second == name; });
        if (!filled) return fail("/test/path", fill("nothing fills {{}}", name));
    }
    // The test is passed off as a single method without inputs, so the body and path rules apply
    // to it as well. With a body placement, for example, a GET test is refused.
    const MethodShape shape{t.verb, t.path, {}};
    const std::string path = "/test";
    if (auto r = check_placements_against(auth, std::span(&shape, 1), std::span(&path, 1)); !r) {
        // The test's faults keep their messages but point at the test itself.
        return fail("/test", r.error().message);
    }
    return std::optional<ConnectionTest>(t);
}

}  // namespace zevadev::connectors::detail
