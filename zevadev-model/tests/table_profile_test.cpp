/*
 * Builds table profiles from an in-memory store and checks the field limit, fill rates, semantics,
 * masked samples and JSON paths. Each test fills a FakeStore through add_field and add_rows, then
 * calls build_table_profile, which reads the table, a page of rows and the record count back
 * through the overridden methods. The fake also notes the page size and number of fields it was
 * asked for, so a test can check the request as well as the result.
 */
#include "zevadev/model/table_profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::model {
namespace {

// An in-memory table standing in for the workspace store.
class FakeStore final : public TableProfileSource {
public:
    LoadedTable table;
    std::vector<RecordRow> rows;
    // Kept apart from rows.size(), so a test can report 1234 records while holding no rows at all.
    std::uint64_t count = 0;
    // When set, only the count call fails; loading the table and paging still succeed.
    std::optional<StorageError> count_error;
    // Mutable because the overrides are const. Both values are overwritten by each page call, so
    // they describe the latest one.
    mutable std::size_t asked_page_size = 0;
    mutable std::size_t asked_fields = 0;

    std::expected<std::optional<LoadedTable>, StorageError> load_table(
        std::string_view id) const override {
        // An unknown id is a successful answer with an empty optional, not a storage error; the
        // profile builder reports it as "invalid table".
        if (id != table.id) return std::optional<LoadedTable>{};
        return std::optional<LoadedTable>(table);
    }
    std::expected<std::vector<RecordRow>, StorageError> page_records_by_position(
        std::string_view, std::size_t page_size, const std::optional<RecordCursor>&,
        std::span<const std::string> field_ids) const override {
        // The cursor is ignored, so each call returns the first page, and field_ids is only
        // counted: the rows come back with all their cells.
        asked_page_size = page_size;
        asked_fields = field_ids.size();
        // The min keeps the end iterator within rows when there are fewer of them than the page
        // size.
        return std::vector<RecordRow>(rows.begin(),
                                      rows.begin() + std::min(rows.size(), page_size));
    }
    std::expected<std::uint64_t, StorageError> table_record_count(std::string_view) const override {
        if (count_error) return std::unexpected(*count_error);
        return count;
    }

    void add_field(std::string id, std::string label, FieldType type) {
        table.fields.push_back({id, id, std::move(label), std::move(type)});
    }
    // Fills one column: values[i] goes into row i, which is created if needed. Calls for different
    // fields therefore share rows, and a shorter column leaves the later rows without that cell.
    void add_rows(const std::string& field_id, const std::vector<CellValue>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (rows.size() <= i) rows.push_back({"rec_" + std::to_string(i), {}});
            rows[i].cells[field_id] = values[i];
        }
    }
};

std::vector<CellValue> texts(std::initializer_list<const char*> values) {
    std::vector<CellValue> out;
    for (const char* v : values) out.push_back(CellValue::text(v));
    return out;
}

// Finds a field by id. A miss is recorded as a test failure and the first field is returned, since
// a reference needs something to refer to; p.fields must not be empty, and p must outlive the
// result.
const FieldProfile& field(const TableProfile& p, std::string_view id) {
    for (const FieldProfile& f : p.fields)
        if (f.id == id) return f;
    ADD_FAILURE() << "no field " << id;
    return p.fields.front();
}

TEST(TableProfileTest, FieldsRowsAndCounts) {
    FakeStore store;
    store.table = {"tbl_1", "Leads", {}};
    // With 75 fields the profile keeps 60 and counts the other 15 as omitted. The page request is
    // also limited to those 60.
    for (int i = 0; i < 75; ++i)
        store.add_field("f" + std::to_string(i), "Col " + std::to_string(i), FieldType::text());
    store.count = 1234;
    auto p = build_table_profile(store, "tbl_1");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->fields.size(), 60u);
    EXPECT_EQ(p->omitted_field_count, 15u);
    EXPECT_EQ(p->record_count, 1234u);
    EXPECT_EQ(store.asked_page_size, 50u);
    EXPECT_EQ(store.asked_fields, 60u);
    // With no rows the rate is 0, not the result of dividing by zero.
    EXPECT_EQ(p->fields[0].fill_rate, 0.0);
    EXPECT_TRUE(p->fields[0].samples.empty());

    EXPECT_EQ(build_table_profile(store, "tbl_2").error().display(), "invalid table");
    // The table id is valid here, so the error shown is the one from the count call, passed
    // through.
    store.count_error = StorageError::storage_failed();
    EXPECT_EQ(build_table_profile(store, "tbl_1").error().display(), "storage failed");
}

TEST(TableProfileTest, FillRates) {
    struct Row {
        std::size_t filled;
        std::size_t rows;
        double rate;
    };
    // Rates are rounded to two decimals: 17/50 is 0.34 exactly, while 1/3 becomes 0.33 and 2/3
    // becomes 0.67.
    for (const Row& row :
         std::vector<Row>{{17, 50, 0.34}, {1, 3, 0.33}, {2, 3, 0.67}, {3, 3, 1.0}}) {
        FakeStore store;
        store.table = {"t", "T", {}};
        store.add_field("a", "Notes", FieldType::text());
        store.add_field("b", "Other", FieldType::text());
        // Unfilled cells hold a blank rather than being absent. They must count as empty while
        // their rows stay in the divisor.
        std::vector<CellValue> a(row.rows, CellValue::text(" "));
        for (std::size_t i = 0; i < row.filled; ++i)
            a[i] = CellValue::text("v" + std::to_string(i));
        store.add_rows("a", a);
        auto p = build_table_profile(store, "t");
        ASSERT_TRUE(p.has_value());
        EXPECT_DOUBLE_EQ(p->fields[0].fill_rate, row.rate) << row.filled << "/" << row.rows;
    }
}

TEST(TableProfileTest, SemanticsAndMaskedSamples) {
    FakeStore store;
    store.table = {"t", "T", {}};
    store.add_field("contact", "Contact", FieldType::text());
    store.add_field("phone", "Mobile", FieldType::text());
    store.add_field("note", "Note", FieldType::text());
    store.add_field("state", "State", FieldType::text());
    store.add_field("staff", "Employees", FieldType::number());
    store.add_field("tel", "Phone", FieldType::number());
    // Marks the url field as holding bare domains, which turns its semantic from Url into Domain
    // even though it has no cells.
    UrlOptions domain_only;
    domain_only.domain_only = true;
    store.add_field("site", "Website", FieldType::url(domain_only));
    store.add_field("city_url", "City", FieldType::url());
    store.add_field("mail", "Mail", FieldType::email());
    store.add_rows("contact", texts({"ann@example.com", "bob@example.org", "ann@example.com"}));
    store.add_rows("phone", texts({"+1 555 010 0142", "555-0199", "x"}));
    store.add_rows("note", texts({"meet @ noon", "a@ b", "plain"}));
    store.add_rows("state", texts({"France", "Germany", "Spain"}));
    store.add_rows("city_url", texts({"hello", "world", "again"}));
    store.add_rows("mail", texts({"zed@x.io", "@x.io", "q@"}));
    auto p = build_table_profile(store, "t");
    ASSERT_TRUE(p.has_value());

    EXPECT_EQ(field(*p, "contact").semantic, FieldSemantic::Email);
    // Three values give two samples because the repeated address is dropped. Masking keeps the
    // first character and the domain.
    EXPECT_EQ(field(*p, "contact").samples,
              (std::vector<std::string>{"a***@example.com", "b***@example.org"}));
    EXPECT_EQ(field(*p, "phone").semantic, FieldSemantic::Phone);
    // Phone samples keep just the last two digits.
    EXPECT_EQ(field(*p, "phone").samples, (std::vector<std::string>{"***42", "***99"}));
    // An "@" alone does not make a text an address, so these samples stay unmasked. The third
    // distinct value is not kept.
    EXPECT_EQ(field(*p, "note").samples, (std::vector<std::string>{"meet @ noon", "a@ b"}));
    // The label decides here, although the values are names of countries.
    EXPECT_EQ(field(*p, "state").semantic, FieldSemantic::State);
    EXPECT_EQ(field(*p, "staff").semantic, FieldSemantic::Headcount);
    // A number field labelled "Phone" gets no semantic, whereas "Employees" on the same type gives
    // Headcount.
    EXPECT_EQ(field(*p, "tel").semantic, std::nullopt);
    EXPECT_EQ(field(*p, "site").semantic, FieldSemantic::Domain);
    // The url type outweighs both the label "City" and values that are not links.
    EXPECT_EQ(field(*p, "city_url").semantic, FieldSemantic::Url);
    // With nothing before the "@" there is no character to keep, so the mask stands alone.
    EXPECT_EQ(field(*p, "mail").samples, (std::vector<std::string>{"z***@x.io", "***@x.io"}));
    EXPECT_EQ(field(*p, "mail").type_name, "email");
}

TEST(TableProfileTest, JsonAndEnrichmentFields) {
    FakeStore store;
    store.table = {"t", "T", {}};
    EnrichmentConfig config;
    config.provider_id = "acme";
    config.method_id = "find_email";
    config.output_path = "/email";
    store.add_field("e", "Email finder", FieldType::enrichment(config));
    store.add_field("j", "Data", FieldType::json());
    store.add_rows(
        "e", {CellValue::json(R"({"email":"a@b.c","score":1,"tags":["x"],"more":{"k":true}})")});
    store.add_rows("j", {CellValue::json(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7})")});
    auto p = build_table_profile(store, "t");
    ASSERT_TRUE(p.has_value());
    const FieldProfile& e = field(*p, "e");
    EXPECT_EQ(e.type_name, "enrichment");
    EXPECT_EQ(e.enrichment_source, "acme/find_email -> /email");
    // Enrichment fields give neither samples nor a semantic, despite the label and the address in
    // the data; their paths describe them instead.
    EXPECT_TRUE(e.samples.empty());
    EXPECT_EQ(e.semantic, std::nullopt);
    // Without this check the loop below would pass on an empty list.
    EXPECT_FALSE(e.json_paths.empty());
    for (const std::string& path : e.json_paths)
        EXPECT_NE(path, "/tags") << "containers are left out";
    // The row has seven scalar keys, one more than the profile keeps.
    EXPECT_EQ(field(*p, "j").json_paths.size(), 6u);
    EXPECT_EQ(field(*p, "j").enrichment_source, std::nullopt);
}

}  // namespace
}  // namespace zevadev::model
