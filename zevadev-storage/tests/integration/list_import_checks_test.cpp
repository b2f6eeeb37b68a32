/*
 * Checks the steps around a list import: validating the field mappings, recording where a row came
 * from in an origin cell, and turning that record into a readable label. The origin is JSON with a
 * zevadev_source member such as "list:acme:job_2". Its prefix selects the label, and for lists the
 * provider's name comes from the installed catalog. The catalog is a local object in the label
 * test, so it is uninstalled at the end.
 */
#include "zevadev/storage/integration/list_import_checks.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageError;

TEST(ListImportChecks, FieldMappings) {
    const StorageError field = StorageError::invalid_value("list import mapping field");
    struct Case {
        const char* name;
        std::vector<ListFieldMapping> mappings;
        std::optional<StorageError> error;
    };
    // Only targets have to be unique, and they compare with case, so one source path may fill both
    // Name and name. An empty list is valid. Ids with a hyphen, of length zero or of 129
    // characters are refused.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt},
        {"case differs", {{"/a", "Name"}, {"/a", "name"}}, std::nullopt},
        {"same target twice", {{"/a", "name"}, {"/b", "name"}}, field},
        {"hyphen", {{"/a", "first-name"}}, field},
        {"too long id", {{"/a", std::string(129, 'f')}}, field},
        {"empty id", {{"/a", ""}}, field},
    };
    for (const auto& c : cases) {
        auto ok = validate_list_field_mappings(c.mappings);
        EXPECT_EQ(ok.has_value(), !c.error) << c.name;
        // error() may only be read on a failed result, so a wrong success is reported by the check
        // above and not read here.
        if (c.error && !ok) {
            EXPECT_EQ(ok.error(), *c.error) << c.name;
        }
    }
    std::vector<ListFieldMapping> many;
    for (int i = 0; i < 256; ++i) many.push_back({"/a", "f" + std::to_string(i)});
    EXPECT_TRUE(validate_list_field_mappings(many));
    // f256 is a valid and unused id, so only the count of 257 can cause the refusal, and the error
    // names the mappings instead of a field.
    many.push_back({"/a", "f256"});
    EXPECT_EQ(validate_list_field_mappings(many).error(), StorageError::invalid_value("list import mappings"));
}

TEST(ListImportChecks, OriginCells) {
    // A value that is no object is wrapped under "value" to make room for the source. An object
    // keeps its own members, and a zevadev_source already there is overwritten in its place, as
    // the next check shows.
    EXPECT_EQ(json::to_compact(origin_with_source(json::Value::string("ada"), "list:p:1")),
              R"({"value":"ada","zevadev_source":"list:p:1"})");
    EXPECT_EQ(json::to_compact(origin_with_source(*json::parse(R"({"zevadev_source":"x","b":1})"), "csv:j")),
              R"({"zevadev_source":"csv:j","b":1})");

    std::map<std::string, model::CellValue, std::less<>> cells;
    EXPECT_EQ(write_list_origin_cell(json::Value{}, "csv:j", " ", cells).error(),
              StorageError::invalid_value("list import origin field"));
    // {"value":"...","zevadev_source":"s"} of exactly 100,000 bytes, then one more.
    const std::size_t overhead = std::string(R"({"value":"","zevadev_source":"s"})").size();
    ASSERT_TRUE(write_list_origin_cell(json::Value::string(std::string(kMaxListOriginBytes - overhead, 'x')), "s", "fld", cells));
    // The limit applies to the serialized text with its frame, not to the value alone, and a text
    // of exactly that size is accepted.
    EXPECT_EQ(cells.at("fld").as_text().size(), kMaxListOriginBytes);
    EXPECT_EQ(write_list_origin_cell(json::Value::string(std::string(kMaxListOriginBytes - overhead + 1, 'x')), "s", "fld", cells)
                  .error(),
              StorageError::invalid_value("list import origin size"));
}

class NamedCatalog final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view, std::string_view) const override { return CatalogGate::not_built_in; }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view) const override { return std::nullopt; }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> provider_display_name(std::string_view id) const override {
        // One provider alone has a name although provider_listed accepts any id, so the "unknown"
        // case tests a missing name.
        if (id == "acme") return std::string("Acme Leads");
        return std::nullopt;
    }
};

TEST(ListImportChecks, SourceLabels) {
    NamedCatalog catalog;
    install_catalog_view(&catalog);
    // The text before the first colon selects the label. A list source needs both provider and
    // job: "list:acme" has no job part and gets the general label, although acme has a name. No
    // colon, an unfamiliar prefix or an array instead of an object gives no label.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {R"({"zevadev_source":"csv:job_1"})", "CSV import"},
        {R"({"zevadev_source":"list:acme:job_2"})", "Acme Leads"},
        {R"({"zevadev_source":"list:unknown:job_2"})", "List import"},
        {R"({"zevadev_source":"list:acme"})", "List import"},
        {R"({"zevadev_source":"webhook:w"})", "Webhook"},
        {R"({"zevadev_source":"nocolon"})", std::nullopt},
        {R"({"zevadev_source":"other:x"})", std::nullopt},
        {R"(["csv:x"])", std::nullopt},
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(list_source_label(text), label) << text;
    install_catalog_view(nullptr);
}

}  // namespace
}  // namespace zevadev::storage
