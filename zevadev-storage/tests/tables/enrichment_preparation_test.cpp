/*
 * Checks how input bindings written with field names are rewritten to field ids, and how a whole
 * enrichment config is accepted or refused against a catalog of methods. A fake catalog gives
 * fixed answers: the map tests pass it as an argument, while the config tests install it first
 * through a scope object, because the function they call takes no catalog. Results are turned into
 * one line of text, and the case tables compare only as much of it as the expected text covers.
 * Some configs that pass are also inspected for the ids that preparation wrote into them.
 */
#include "zevadev/storage/tables/enrichment_preparation.hpp"

#include <gtest/gtest.h>

#include "zevadev/storage/tables/enrichment_fields.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::EnrichmentConfig;
using model::FieldType;
using model::InputBinding;
using model::InputMap;
using model::StorageError;

// A catalog of three methods, answered the way the program's catalog answers.
class FakeCatalog final : public CatalogView {
public:
    // Tests clear this to act as if the built-in methods were not there; the method tables below
    // keep answering as before.
    bool installed = true;

    FakeCatalog() {
        CatalogMethodShape finder;
        finder.inputs = {text_input("domain"), text_input("first_name"), text_input("last_name"),
                         text_input("email"), shape("options", CatalogInputType::object),
                         shape("headers", CatalogInputType::array), shape("tags", CatalogInputType::array),
                         shape("schema", CatalogInputType::output_schema), shape("count", CatalogInputType::integer)};
        // Indexes 5 and 6 are headers and tags in the list above, so a new input has to go after
        // them or these numbers must change too.
        finder.inputs[5].items = {text_input("name"), text_input("value")};
        // The same two texts as headers, in the other order. The case table expects
        // "headers.X-Api-Version" to be taken and "tags.X" to be refused, so this order is what
        // tells the two lists apart.
        finder.inputs[6].items = {text_input("value"), text_input("name")};
        finder.required_inputs = {"domain"};
        finder.optional_inputs = {"first_name", "last_name", "email", "options", "headers", "tags",
                                  "schema", "count"};
        // Either email alone or all three of the others complete a group. Domain with email
        // satisfies both this and the required list; domain with first_name satisfies only the
        // required list.
        finder.one_of = {{"email"}, {"first_name", "last_name", "domain"}};
        methods_["leadmagic/find_email"] = finder;
        methods_["zevadev/find_rows"] = CatalogMethodShape{{text_input("query")}, {}, {"query"}, {}};
        // A default shape that names no inputs: the custom HTTP test sends its bindings in
        // custom_http and leaves the input map empty.
        methods_["custom_http/request"] = CatalogMethodShape{};
    }

    bool built_in_installed() const override { return installed; }
    bool provider_listed(std::string_view provider) const override {
        return provider == "leadmagic" || provider == "zevadev" || provider == "custom_http";
    }
    // True only for the pairs stored by the constructor, so zevadev/people_search is refused here
    // although its provider is listed.
    bool method_backs_column(std::string_view provider, std::string_view method) const override {
        return methods_.contains(std::string(provider) + "/" + std::string(method));
    }
    // Depends on the names alone, not on the stored shapes: a zevadev method that is not stored
    // still gets the restricted answer.
    CatalogGate built_in_method_gate(std::string_view provider, std::string_view method) const override {
        if (provider != "zevadev") return CatalogGate::not_built_in;
        return method == "find_rows" ? CatalogGate::table_method : CatalogGate::restricted;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view provider,
                                                   std::string_view method) const override {
        auto it = methods_.find(std::string(provider) + "/" + std::string(method));
        if (it == methods_.end()) return std::nullopt;
        return it->second;
    }
    // Knows one old key, for one provider and method. No value means the key has no newer name,
    // and normalising then leaves it as written.
    std::optional<std::string> input_key_alias(std::string_view provider, std::string_view method,
                                               std::string_view old_key) const override {
        if (provider == "leadmagic" && method == "find_email" && old_key == "company_domain") {
            return "domain";
        }
        return std::nullopt;
    }

private:
    static CatalogInputShape shape(std::string key, CatalogInputType type) {
        CatalogInputShape s;
        s.key = std::move(key);
        s.type = type;
        return s;
    }
    static CatalogInputShape text_input(std::string key) {
        // Sets the template flag that shape() leaves at its default. The count input is made by
        // shape() directly, and the case table expects a template there to be refused.
        auto s = shape(std::move(key), CatalogInputType::string);
        s.is_template = true;
        return s;
    }
    // Keyed "provider/method". The lookups above build the same text, so the separator must stay
    // the same in all of them.
    std::map<std::string, CatalogMethodShape> methods_;
};

// Installs the fake for one test.
class CatalogScope {
public:
    // Hands over the address of the view, so the catalog must outlive the scope; tests declare it
    // first, and it is then destroyed last. The destructor installs null, not whatever was
    // installed before, so scopes must not be nested.
    explicit CatalogScope(const CatalogView& view) { install_catalog_view(&view); }
    ~CatalogScope() { install_catalog_view(nullptr); }
};

// Two fields share the label "Twin" on purpose, which makes that name ambiguous, while their ids
// still tell them apart. The other labels are unique and resolve.
std::vector<Field> table_fields() {
    return {Field{"fld_domain", "domain", "Company Domain", FieldType::text()},
            Field{"fld_first", "first", "First Name", FieldType::text()},
            Field{"fld_last", "last", "Last Name", FieldType::text()},
            Field{"fld_dup1", "dup1", "Twin", FieldType::text()},
            Field{"fld_dup2", "dup2", "Twin", FieldType::text()},
            Field{"fld_json", "json", "Payload", FieldType::text()}};
}

// A config whose other settings pass, so in the case table the input map alone decides the result.
// Tests for other methods start from it and overwrite the provider and method.
EnrichmentConfig finder(InputMap map) {
    EnrichmentConfig config;
    config.provider_id = "leadmagic";
    config.method_id = "find_email";
    config.input_map = std::move(map);
    config.output_path = "/_zevadev_result/email";
    config.scope.first_n = {10, 100'000};
    return config;
}

// "ok", or the error's kind with its label, argument and reason, or unresolved name.
std::string outcome(const StorageError& e) {
    // Parts are joined by single spaces, as in "InvalidArgument inputs.phone unknown_input". An
    // argument that is not set becomes empty text, which leaves two spaces before the reason.
    std::string out(e.kind_name());
    if (!e.label().empty()) out += " " + std::string(e.label());
    if (e.kind_name() == "InvalidArgument") {
        out += " " + e.invalid_argument().argument.value_or("") + " " + e.invalid_argument().reason;
    }
    if (e.kind_name() == "UnresolvedName") out += " " + e.unresolved_name().name;
    if (e.kind_name() == "InvalidFormulaExpression") out += " " + e.formula_expression().reason;
    return out;
}
template <class T>
std::string outcome(const std::expected<T, StorageError>& r) {
    // The value is dropped: a success reads "ok" whatever it holds, so a test that cares about the
    // value must look at it separately.
    return r ? "ok" : outcome(r.error());
}

TEST(NormalizeInputMap, FieldNamesAndPlaceholdersBecomeIds) {
    FakeCatalog catalog;
    struct Case {
        InputBinding binding;
        std::string result;  // the normalised binding's text, or the error
    };
    // An ambiguous or unknown name is reported differently by place: "Twin" as a field or path
    // binding gives UnresolvedName, inside a template InvalidFormulaExpression. The escaped bytes
    // are a UTF-8 arrow, and "{Payload → /items/0}" comes out the same as the form without it. A
    // trailing "!" is kept, but the space before it goes. A literal value is data, so "Company
    // Domain" inside it stays as text.
    const Case cases[] = {
        {InputBinding::field_id("Company Domain"), "field fld_domain"},
        {InputBinding::field_id("fld_first"), "field fld_first"},
        {InputBinding::field_id("Twin"), "UnresolvedName Twin"},
        {InputBinding::json_path("Payload", "/a/b"), "path fld_json /a/b"},
        {InputBinding::template_text("Hi {First Name}, at {Company Domain!}."),
         "template Hi {fld_first}, at {fld_domain!}."},
        {InputBinding::template_text("{Payload \xE2\x86\x92 /items/0}"), "template {fld_json/items/0}"},
        {InputBinding::template_text("{Payload/items/0 !}"), "template {fld_json/items/0!}"},
        {InputBinding::template_text("{Payload/items/0}x"), "template {fld_json/items/0}x"},
        {InputBinding::template_text("{/items}"),
         "InvalidFormulaExpression no field is named \"/items\""},
        {InputBinding::template_text("{Twin}"), "InvalidFormulaExpression two fields are named \"Twin\""},
        {InputBinding::json_path("Twin", "/a"), "UnresolvedName Twin"},
        {InputBinding::template_text("{Nobody}"), "InvalidFormulaExpression no field is named \"Nobody\""},
        {InputBinding::template_text("{open"), "InvalidValue enrichment input template"},
        {InputBinding::value(*json::parse(R"({"a":[1,"Company Domain"]})")),
         R"(value {"a":[1,"Company Domain"]})"},
    };
    for (const Case& c : cases) {
        // The key is one that has no alias, so the normalised map can be read back under the same
        // name.
        auto map = normalize_input_map(InputMap{{"first_name", c.binding}}, table_fields(), "leadmagic",
                                       "find_email", catalog);
        std::string got;
        if (!map) {
            got = outcome(map.error());
        } else {
            const InputBinding& b = map->at("first_name");
            // The prefix records which kind of binding came back, so a template turned into a
            // plain field would not match. If no kind matches, the text stays empty and the
            // comparison fails.
            if (auto* f = b.if_field_id()) got = "field " + f->field_id;
            if (auto* p = b.if_json_path()) got = "path " + p->field_id + " " + p->json_path;
            if (auto* t = b.if_template()) got = "template " + t->template_text;
            if (auto* v = b.if_value()) got = "value " + json::to_compact(v->value);
        }
        // Cuts the result to the length of the expected text, so an error may say more after it. A
        // shorter result is compared whole and does not match.
        EXPECT_EQ(got.substr(0, c.result.size()), c.result);
    }
}

TEST(NormalizeInputMap, RenamedKeysAndTheMissingPack) {
    FakeCatalog catalog;
    // "company_domain" sorts before "domain", so the entry already named "domain" wins.
    auto map = normalize_input_map(InputMap{{"company_domain", InputBinding::field_id("fld_first")},
                                            {"domain", InputBinding::field_id("fld_domain")}},
                                   table_fields(), "leadmagic", "find_email", catalog);
    ASSERT_TRUE(map.has_value());
    // One entry, not two: the old key is not kept beside the new one when both lead to "domain".
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at("domain").if_field_id()->field_id, "fld_domain");
    // The alias belongs to one provider and method.
    map = normalize_input_map(InputMap{{"company_domain", InputBinding::field_id("fld_first")}},
                              table_fields(), "leadmagic", "other", catalog);
    ASSERT_TRUE(map.has_value());
    EXPECT_TRUE(map->contains("company_domain"));

    catalog.installed = false;
    // With nothing to normalise, the missing pack does not matter. The next check passes a map
    // that is otherwise fine, so the pack alone causes its error.
    EXPECT_EQ(outcome(normalize_input_map({}, table_fields(), "leadmagic", "find_email", catalog)), "ok");
    EXPECT_EQ(outcome(normalize_input_map(InputMap{{"domain", InputBinding::field_id("fld_domain")}},
                                          table_fields(), "leadmagic", "find_email", catalog)),
              "InvalidValue provider pack");
}

TEST(PrepareEnrichmentConfig, ChecksInputsAgainstTheCatalogInOrder) {
    FakeCatalog catalog;
    CatalogScope scope(catalog);
    const auto domain = InputBinding::field_id("Company Domain");
    // Dereferences the parse result without a check, so the text given must be valid JSON.
    auto literal = [](std::string text) { return InputBinding::value(*json::parse(text)); };
    // The size is of the compact text, so 16384 bytes means 16376 letters. The subtraction is
    // unsigned: sizes below 8 would wrap to a huge count.
    auto object_of = [&](std::size_t bytes) {
        // {"k":"…"} is 8 bytes around the text.
        return literal(R"({"k":")" + std::string(bytes - 8, 'x') + R"("})");
    };
    struct Case {
        const char* name;
        InputMap map;
        std::string result;
    };
    // Most cases map both domain and email, so the required and group checks are met and the third
    // input decides. A map with only "phone" lacks domain too, yet reports the unknown key, which
    // fixes the order of those checks. Exactly 16384 bytes is accepted and one more is refused, so
    // the limit is inclusive. Errors for a named item repeat the whole key, suffix included.
    const Case cases[] = {
        {"domain and email", {{"domain", domain}, {"email", InputBinding::field_id("fld_first")}}, "ok"},
        {"unknown key", {{"domain", domain}, {"phone", domain}}, "InvalidArgument inputs.phone unknown_input"},
        {"named header", {{"domain", domain}, {"email", domain}, {"headers.X-Api-Version", literal(R"("2")")}}, "ok"},
        {"named item of a list in other order",
         {{"domain", domain}, {"email", domain}, {"tags.X", literal(R"("2")")}},
         "InvalidArgument inputs.tags.X unknown_input"},
        {"named item of a non-list",
         {{"domain", domain}, {"email", domain}, {"options.X", literal(R"("2")")}},
         "InvalidArgument inputs.options.X unknown_input"},
        {"suffix of 81 bytes",
         {{"domain", domain}, {"email", domain}, {"headers." + std::string(81, 'h'), literal(R"("2")")}},
         "InvalidArgument inputs.headers." + std::string(81, 'h') + " unknown_input"},
        {"blank suffix", {{"domain", domain}, {"email", domain}, {"headers.  ", literal(R"("2")")}},
         "InvalidArgument inputs.headers.   unknown_input"},
        {"literal of the wrong type", {{"domain", domain}, {"email", domain}, {"count", literal(R"("two")")}},
         "InvalidArgument inputs.count wrong_type"},
        {"template where none is taken",
         {{"domain", domain}, {"email", domain}, {"count", InputBinding::template_text("{fld_first}")}},
         "InvalidArgument inputs.count constant_not_allowed"},
        {"object of 16384", {{"domain", domain}, {"email", domain}, {"options", object_of(16384)}}, "ok"},
        {"object of 16385", {{"domain", domain}, {"email", domain}, {"options", object_of(16385)}},
         "InvalidArgument inputs.options too_large"},
        {"unknown before missing", {{"phone", domain}}, "InvalidArgument inputs.phone unknown_input"},
        {"missing required", {{"email", domain}}, "InvalidArgument inputs.domain missing_required"},
        {"bad schema", {{"domain", domain}, {"email", domain}, {"schema", literal(R"({"type":"wat"})")}},
         "InvalidArgument schema"},
        {"no complete group", {{"domain", domain}, {"first_name", domain}},
         "InvalidArgument inputs missing_one_of: map one complete group: email | first_name + last_name + domain"},
    };
    for (const Case& c : cases) {
        auto prepared = prepare_enrichment_config(finder(c.map), table_fields());
        // Prefix comparison again: the bad schema case names only the argument and leaves the
        // reason open. The full outcome is printed when a case fails.
        EXPECT_EQ(outcome(prepared).substr(0, c.result.size()), c.result) << c.name << ": " << outcome(prepared);
    }
    // The text "ok" cannot show what was stored, so one accepted config is prepared again to see
    // that its map now holds the id and not the label.
    auto prepared = prepare_enrichment_config(finder({{"domain", domain}, {"email", domain}}), table_fields());
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->input_map.at("domain").if_field_id()->field_id, "fld_domain");
}

TEST(PrepareEnrichmentConfig, MethodAndCredentialChecks) {
    FakeCatalog catalog;
    CatalogScope scope(catalog);
    auto rows = [] {
        EnrichmentConfig c = finder({{"query", InputBinding::field_id("fld_first")}});
        c.provider_id = "zevadev";
        c.method_id = "find_rows";
        return c;
    };
    // The baseline passes without credentials. Each config below changes one setting from it, so
    // that setting is the cause of the refusal.
    EXPECT_EQ(outcome(prepare_enrichment_config(rows(), table_fields())), "ok");
    // The source and the credential id are tried apart, since either one alone has to be refused
    // for this method.
    auto managed = rows();
    managed.credential_source = model::CredentialSource::Managed;
    EXPECT_EQ(outcome(prepare_enrichment_config(managed, table_fields())),
              "InvalidValue credential_not_applicable");
    auto with_key = rows();
    with_key.credential_id = "cred_1";
    EXPECT_EQ(outcome(prepare_enrichment_config(with_key, table_fields())),
              "InvalidValue credential_not_applicable");
    auto search = rows();
    search.method_id = "people_search";  // listed provider, not a row method
    EXPECT_EQ(outcome(prepare_enrichment_config(search, table_fields())), "InvalidValue integration method");
    // A provider that is not listed gets a different label from a listed provider with an
    // unsuitable method, as just above.
    auto unknown = rows();
    unknown.provider_id = "nobody";
    EXPECT_EQ(outcome(prepare_enrichment_config(unknown, table_fields())), "InvalidValue method");
}

TEST(PrepareEnrichmentConfig, CustomHttpGetsOneFreshIdAndRefusesWrittenKeys) {
    FakeCatalog catalog;
    CatalogScope scope(catalog);
    // The method id is left unset, because preparation has to supply it.
    EnrichmentConfig config;
    config.provider_id = "custom_http";
    config.output_path = "/http_status";
    config.scope.first_n = {10, 100'000};
    model::CustomHttpMethodConfig http;
    http.label = "Lookup";
    http.endpoint = "https://api.example.com/lookup";
    http.timeout_ms = 5'000;
    http.rate_limit = {10, 1'000};
    model::Binding binding;
    binding.key = "Authorization";
    binding.location = model::BindingLocation::Header;
    binding.source = model::BindingSource::column("fld_first");
    http.bindings.push_back(binding);
    config.custom_http = http;
    auto prepared = prepare_enrichment_config(config, table_fields());
    ASSERT_TRUE(prepared.has_value()) << outcome(prepared);
    EXPECT_TRUE(prepared->method_id.starts_with("ch_"));
    // Three characters of prefix and 32 more make 35.
    EXPECT_EQ(prepared->method_id.size(), 35u);
    EXPECT_EQ(prepared->custom_http->method_id, prepared->method_id);

    // This changes the unprepared config, which still has no method id, so the only difference
    // from the accepted one is a literal in the Authorization header in place of a column.
    config.custom_http->bindings[0].source = model::BindingSource::literal(json::Value::string("Bearer abc"));
    EXPECT_EQ(outcome(prepare_enrichment_config(config, table_fields())),
              "InvalidValue literal credential; put keys in the API key field");
}

}  // namespace
}  // namespace zevadev::storage
