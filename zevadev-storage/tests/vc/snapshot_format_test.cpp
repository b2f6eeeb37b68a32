/*
 * Pins the text format of snapshot manifests and chunk payloads and the rebuilding of a stored
 * table version from them. The first two tests work on text alone: exact bytes written, the looser
 * forms accepted on reading, and the inputs refused. The fixture then stores chunks, names their
 * hashes in a manifest, stores that under its own hash and reads the version back. Chunks must be
 * stored before the manifest that names them, because a name is the hash of the content. The last
 * test breaks one thing at a time and expects the matching label.
 */
#include "zevadev/storage/vc/snapshot_format.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/vc/snapshot_chunks.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using testing::EncryptedStore;
using testing::exec;

std::string error_text(const model::StorageError& error) { return error.display(); }

// A format 3 manifest with one chunk of each kind that format uses. The negative time shows that
// times are signed, unlike the counts.
SnapshotManifest sample_manifest() {
    SnapshotManifest m;
    m.table_id = "table_1";
    m.schema_hash = "blake3_s";
    m.views_hash = "blake3_v";
    m.row_count = 2;
    m.field_count = 1;
    m.created_at_utc_ms = -5;
    m.chunks = {{"blake3_s", ChunkKind::schema, 10, ChunkCompression::zstd},
                {"blake3_v", ChunkKind::views, 11, ChunkCompression::plain},
                {"blake3_p", ChunkKind::row_page, 12, ChunkCompression::zstd}};
    return m;
}

TEST(SnapshotFormat, ManifestTextIsByteExactAndReadsBothForms) {
    const std::string text = encode_snapshot_manifest(sample_manifest());
    // The manifest hash is taken over this text, so a changed key order or spacing would give the
    // same manifest another hash.
    EXPECT_EQ(text,
              R"({"format_version":3,"table_id":"table_1","schema_hash":"blake3_s",)"
              R"("views_hash":"blake3_v","row_count":2,"field_count":1,"created_at_utc_ms":-5,)"
              R"("chunks":[{"hash":"blake3_s","kind":"schema","size_bytes":10,"compression":"zstd"},)"
              R"({"hash":"blake3_v","kind":"views","size_bytes":11,"compression":"plain"},)"
              R"({"hash":"blake3_p","kind":"row_page","size_bytes":12,"compression":"zstd"}]})");
    EXPECT_EQ(parse_snapshot_manifest(text).value(), sample_manifest());

    SnapshotManifest four = sample_manifest();
    four.format_version = 4;
    four.first_position = 7;
    four.segment_index = {"blake3_i"};
    // Values may come by position, with first_position and segment_index as the ninth and tenth.
    // Each chunk may independently be an array or an object; an object's keys may be in another
    // order, and the unknown "x" is skipped. The space at the end is allowed.
    const std::string array_form =
        R"([4, "table_1", "blake3_s", "blake3_v", 2, 1, -5, [["blake3_s", "schema", 10, "zstd"],)"
        R"({"compression":"plain","size_bytes":11,"kind":"views","hash":"blake3_v","x":[1]},)"
        R"(["blake3_p","row_page",12,"zstd"]], 7, ["blake3_i"]] )";
    EXPECT_EQ(parse_snapshot_manifest(array_form).value(), four);
    // The writer drops first_position even when it is 7, so encoding and parsing this manifest
    // does not give back an equal one.
    EXPECT_EQ(encode_snapshot_manifest(four).find("first_position"), std::string::npos);
    EXPECT_NE(encode_snapshot_manifest(four).find(R"(,"segment_index":["blake3_i"]})"),
              std::string::npos);

    // An open manifest that stops inside the chunk list, so each case has to close it and can add
    // chunks or further keys.
    const std::string head = R"({"format_version":3,"table_id":"t","schema_hash":"s",)"
                             R"("views_hash":"","row_count":0,"field_count":0,)"
                             R"("created_at_utc_ms":0,"chunks":[)";
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // The optional keys may be absent but not null. The fraction case cuts the first 19
    // characters, which end at the 3 of the format version, and puts 3.0 in their place. The
    // negative case cuts from row_count up to field_count and fills the gap with -1. The surplus
    // array has eleven values where ten are the limit.
    const Case cases[] = {
        {"no chunks", head + "]}", true},
        {"an unknown key", head + R"(],"later":{"a":[]}})", true},
        {"segment index null", head + R"(],"segment_index":null})", false},
        {"first position null", head + R"(],"first_position":null})", false},
        {"a repeated key", head + R"(],"table_id":"u"})", false},
        {"a missing key", R"({"format_version":3})", false},
        {"trailing text", head + "]} x", false},
        {"a fraction", R"({"format_version":3.0)" + head.substr(19) + "]}", false},
        {"a negative count", head.substr(0, head.find("\"row_count\":0")) + R"("row_count":-1,)" +
                                 head.substr(head.find("\"field_count\"")) + "]}",
         false},
        {"an unknown kind", head + R"({"hash":"h","kind":"rows","size_bytes":1,"compression":"plain"}]})",
         false},
        {"an unknown compression",
         head + R"({"hash":"h","kind":"schema","size_bytes":1,"compression":"gzip"}]})", false},
        {"a surplus array value", R"([3,"t","s","",0,0,0,[],0,[],1])", false},
        {"a short array", R"([3,"t","s","",0,0,0])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_snapshot_manifest(c.text);
        EXPECT_EQ(read.has_value(), c.reads);
        // Each refusal gives the same general label, so only the case name in the trace tells
        // which rule was hit.
        if (!read) {
            EXPECT_EQ(error_text(read.error()), "storage failed");
        }
    }
}

TEST(SnapshotFormat, PayloadsAreTaggedAndEscapedAsWritten) {
    payload::Views views{{PayloadView{"view_1", "A\x1f\x7f\xc3\xa9\n\"", true, "{}", "[]",
                                      std::nullopt},
                          PayloadView{"view_2", "B", false, "", "", std::vector<std::string>{}}}};
    EXPECT_EQ(encode_chunk_payload(views).value(),
              "{\"Views\":{\"views\":[{\"id\":\"view_1\",\"name\":\"A\\u001f\x7f\xc3\xa9\\n\\\"\","
              "\"is_default\":true,\"filter_json\":\"{}\",\"sort_json\":\"[]\"},{\"id\":\"view_2\","
              "\"name\":\"B\",\"is_default\":false,\"filter_json\":\"\",\"sort_json\":\"\","
              "\"hidden_field_ids\":[]}]}}");
    // Columns come out sorted by key, so b before a in the input still gives a before b. An unset
    // verbatim hash leaves no key behind.
    payload::SegmentIndex index{"t", {SegmentRef{"m", {{"b", "h2"}, {"a", "h1"}}, std::nullopt}}};
    EXPECT_EQ(encode_chunk_payload(index).value(),
              R"({"SegmentIndex":{"table_id":"t","segments":[{"members":"m","columns":{"a":"h1","b":"h2"}}]}})");

    // Covers negative positions and gaps as well as unset entries inside value and text lists,
    // which must keep their places or later entries would shift to another record.
    const std::vector<ChunkPayload> round_trip = {
        views,
        index,
        payload::RowPage{"t", {StoredRow{"r1", -3, R"({"f":1})"}}},
        payload::Members{"t", {"r1", "r2"}, {0, -9}},
        payload::Column{"t", "f", {std::nullopt, "\"x\""}},
        payload::Verbatim{"t", {"{}", std::nullopt}},
    };
    for (const auto& p : round_trip) {
        auto text = encode_chunk_payload(p).value();
        SCOPED_TRACE(text);
        auto back = parse_chunk_payload(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        // Compared as text, so a value lost or reordered in parsing shows as a byte difference.
        EXPECT_EQ(encode_chunk_payload(*back).value(), text);
    }

    struct Case {
        const char* name;
        std::string text;
        const char* want;  // none: reads
    };
    // Unknown keys are skipped in a view but refused in a segment. Numbers must be plain integers:
    // "1" and 1e0 both fail. Nesting is counted from the outermost object, so two objects plus 125
    // arrays make 127 levels and read, and one array more makes 128 and fails. The text that is
    // not UTF-8 also lacks required view keys, yet gets the UTF-8 label.
    const Case cases[] = {
        {"a view given as an array", R"({"Views":[[["v","n",false,"","",null]]]})", nullptr},
        {"an unknown key of a view",
         R"({"Views":{"views":[{"id":"v","name":"n","is_default":false,"filter_json":"","sort_json":"","x":1}]}})",
         nullptr},
        {"an unknown key of a segment",
         R"({"SegmentIndex":{"table_id":"t","segments":[{"members":"m","columns":{},"x":1}]}})",
         "storage failed"},
        {"verbatim null", R"({"SegmentIndex":{"table_id":"t","segments":[["m",{},null]]}})",
         nullptr},
        {"a bare variant name", R"("Schema")", "storage failed"},
        {"two variants", R"({"Views":{"views":[]},"Verbatim":{"table_id":"t","texts":[]}})",
         "storage failed"},
        {"an unknown variant", R"({"Table":{"table":{}}})", "storage failed"},
        {"a string for a number",
         R"({"RowPage":{"table_id":"t","rows":[{"id":"r","position":"1","fields":"{}"}]}})",
         "storage failed"},
        {"an exponent", R"({"Members":{"table_id":"t","ids":["r"],"gaps":[1e0]}})",
         "storage failed"},
        {"null for a string", R"({"RowPage":{"table_id":null,"rows":[]}})", "storage failed"},
        {"127 deep",
         R"({"Column":{"table_id":"t","key":"k","values":[],"x":)" + std::string(125, '[') +
             std::string(125, ']') + "}}",
         nullptr},
        {"128 deep",
         R"({"Column":{"table_id":"t","key":"k","values":[],"x":)" + std::string(126, '[') +
             std::string(126, ']') + "}}",
         "storage failed"},
        {"not UTF-8", "{\"Views\":{\"views\":[{\"id\":\"\xc3\"}]}}", "invalid vc cas chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_chunk_payload(c.text);
        if (c.want == nullptr) {
            EXPECT_TRUE(read.has_value()) << read.error();
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(error_text(read.error()), c.want);
        }
    }
    // Null reads the same as an absent hidden list, whereas a manifest's segment_index refuses
    // null.
    auto hidden = parse_chunk_payload(
        R"({"Views":{"views":[{"id":"v","name":"n","is_default":false,"filter_json":"","sort_json":"","hidden_field_ids":null}]}})");
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FALSE(std::get<payload::Views>(*hidden).views[0].hidden_field_ids.has_value());
}

// Manifests stored by hand over chunks stored by hand: formats 2, 3 and 4 read, and every check
// of the manifest and its chunks refuses with its own label, in order.
class KeptVersionFixture : public ::testing::Test {
protected:
    EncryptedStore s;
    const std::string table = "table_1";
    // Encodes and stores a payload and returns its hash. The table given as "under" is the one the
    // chunk is sealed for, and it may differ from the table id inside the payload. That lets a
    // test store a chunk that opens but names another table.
    std::string put(const ChunkPayload& p, const std::string& under = "table_1") {
        auto text = encode_chunk_payload(p).value();
        return store_snapshot_chunk(s.db(), s.store().key()->view(), s.store().workspace_id(),
                                    under, text, 1)
            .value()
            .hash;
    }
    std::string put_text(const std::string& text) {
        return store_snapshot_chunk(s.db(), s.store().key()->view(), s.store().workspace_id(),
                                    table, text, 1)
            .value()
            .hash;
    }
    std::expected<std::optional<TableVersion>, model::StorageError> read(
        const SnapshotManifest& m, std::optional<std::string> hash = std::nullopt) {
        // The writer never puts first_position; a stored format-4 text carries it.
        std::string text = encode_snapshot_manifest(m);
        // Puts the key in front of the closing brace, so a text ending in "}" then ends in
        // ",\"first_position\":10}". Zero adds nothing.
        if (m.first_position != 0)
            text.insert(text.size() - 1, ",\"first_position\":" + std::to_string(m.first_position));
        return read_text(text, std::move(hash));
    }
    // Stores the text as the only manifest and reads the version for commit c. By default the hash
    // is computed from the text as given, so edits to it stay consistent; passing a hash breaks
    // that link on purpose. The text goes straight into an SQL literal and must not contain a
    // single quote.
    std::expected<std::optional<TableVersion>, model::StorageError> read_text(
        const std::string& text, std::optional<std::string> hash = std::nullopt) {
        // The same ids are used on each call, so the earlier manifest has to be removed before the
        // next one goes in.
        exec(s.db(), "DELETE FROM vc_snapshot_manifests");
        // The row_count and field_count columns are 0 whatever the manifest says, so the
        // successful reads rest on the counts in the JSON.
        exec(s.db(),
             "INSERT INTO vc_snapshot_manifests (workspace_id, manifest_id, commit_id, table_id, "
             "manifest_hash, manifest_json, row_count, field_count, created_at_utc_ms) VALUES ('" +
                 s.store().workspace_id() + "', 'snap_c', 'c', '" + table + "', '" +
                 hash.value_or(snapshot_chunk_hash(platform::as_bytes(text))) + "', '" + text +
                 "', 0, 0, 1)");
        return read_kept_version(s.store(), "c", table);
    }
    payload::Schema schema() {
        return payload::Schema{TableDefinition{
            table, "People", {model::Field{"field_a", "a", "A", model::FieldType::text()}}}};
    }
    // The common part of a valid manifest. Tests rely on the order: chunks[0] is the schema and
    // chunks[1] the views. The sizes are left at 0 and the versions still read, so size_bytes in a
    // manifest is not compared with the chunk.
    SnapshotManifest base(std::uint32_t format) {
        SnapshotManifest m;
        m.format_version = format;
        m.table_id = table;
        m.schema_hash = put(schema());
        m.views_hash = put(payload::Views{{PayloadView{"view_1", "Grid", true, "{}", "{}",
                                                       std::vector<std::string>{"field_a"}}}});
        // Has to match the single field of schema().
        m.field_count = 1;
        m.chunks = {{m.schema_hash, ChunkKind::schema, 0, ChunkCompression::plain},
                    {m.views_hash, ChunkKind::views, 0, ChunkCompression::plain}};
        return m;
    }
    // Adds one page of two rows as chunks[2]. The positions 0 and 4 leave a gap, which is allowed.
    SnapshotManifest paged(std::uint32_t format) {
        SnapshotManifest m = base(format);
        m.chunks.push_back({put(payload::RowPage{table, {StoredRow{"r1", 0, R"({"field_a":"x"})"},
                                                          StoredRow{"r2", 4, "{}"}}}),
                            ChunkKind::row_page, 0, ChunkCompression::plain});
        m.row_count = 2;
        return m;
    }
    // One segment of the given members, gaps, column values and verbatim texts.
    SnapshotManifest segmented(std::vector<std::string> ids, std::vector<std::int64_t> gaps,
                               std::map<std::string, std::vector<std::optional<std::string>>> cols,
                               std::optional<std::vector<std::optional<std::string>>> texts,
                               std::int64_t first_position = 0) {
        // Built from the inside out: members, columns and verbatim texts are stored first, the
        // segment collects their hashes, the index holds the segment, and the manifest names only
        // the index.
        SnapshotManifest m = base(4);
        SegmentRef segment;
        segment.members = put(payload::Members{table, ids, gaps});
        for (const auto& [key, values] : cols)
            segment.columns[key] = put(payload::Column{table, key, values});
        // No texts means no verbatim hash at all, which is different from a list of unset texts.
        if (texts) segment.verbatim = put(payload::Verbatim{table, *texts});
        m.segment_index = {put(payload::SegmentIndex{table, {segment}})};
        m.first_position = first_position;
        // Follows the id list, so a case that wants a wrong count must change it afterwards.
        m.row_count = ids.size();
        return m;
    }
};

TEST_F(KeptVersionFixture, FormatsTwoToFourRead) {
    // The first value() unwraps the error and the second the optional version.
    auto three = read(paged(3)).value().value();
    EXPECT_EQ(three.record_ids, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(three.records.at("r1").fields_text, R"({"field_a":"x"})");
    ASSERT_EQ(three.views.size(), 1u);
    EXPECT_EQ(three.views[0].hidden_field_ids, std::vector<std::string>{"field_a"});
    EXPECT_EQ(three.fields.at(0).label, "A");

    auto two = read(paged(2)).value().value();
    EXPECT_TRUE(two.views.at(0).hidden_field_ids.empty()) << "format 2 drops hidden lists";
    // Both reads use identical view payloads, so the difference comes from the format number
    // alone. hidden_listed tells a list that was not kept from one that is really empty.
    EXPECT_FALSE(two.views.at(0).hidden_listed);
    EXPECT_TRUE(three.views.at(0).hidden_listed);

    SnapshotManifest no_views = paged(3);
    // The chunk and the hash have to go together: a views hash without its chunk is refused in the
    // next test.
    no_views.chunks.erase(no_views.chunks.begin() + 1);
    no_views.views_hash.clear();
    EXPECT_TRUE(read(no_views).value().value().views.empty());

    // Three records show the three ways cells are held: r1 has column values, r2 has neither a
    // value nor a text, and r3 has a verbatim text. The gap of -2 shows that positions may go
    // down.
    auto four = read(segmented({"r1", "r2", "r3"}, {0, -2, 5},
                               {{"field_b", {"2", std::nullopt, std::nullopt}},
                                {"field_a", {"\"x\"", std::nullopt, std::nullopt}}},
                               std::vector<std::optional<std::string>>{std::nullopt, std::nullopt,
                                                                       R"({"field_a":"v"})"},
                               10))
                    .value()
                    .value();
    // Ids stay in member order and are not sorted by position.
    EXPECT_EQ(four.record_ids, (std::vector<std::string>{"r1", "r2", "r3"}));
    // The column values are JSON texts placed as they are, so "2" becomes the number 2. Keys come
    // out sorted even though field_b was given first.
    EXPECT_EQ(four.records.at("r1").fields_text, R"({"field_a":"x","field_b":2})");
    // With every column unset and no text, the record still exists with an empty object.
    EXPECT_EQ(four.records.at("r2").fields_text, "{}");
    EXPECT_EQ(four.records.at("r3").fields_text, R"({"field_a":"v"})");
}

TEST_F(KeptVersionFixture, EachCheckRefusesWithItsLabel) {
    // An empty row page sealed for the right table, so it opens cleanly and can only be refused
    // for its kind or its place in the manifest.
    const std::string views_as_page = put(payload::RowPage{table, {}});
    // Sealed under table_1 by the default of put, so decryption succeeds and only the table id
    // inside the schema is wrong.
    const std::string other_schema =
        put(payload::Schema{TableDefinition{"table_2", "Other", {}}});
    // The manifest is a function so that its chunks are stored when the case runs. Storing the
    // same payload again returns the same hash, so cases can share chunks.
    struct Case {
        const char* name;
        std::function<SnapshotManifest()> manifest;
        const char* want;
    };
    // Used as the first position: the first record sits at the maximum, and the next gap of 1
    // would pass the signed 64-bit range.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"format 1 in the new form",
         [&] {
             auto m = paged(3);
             m.format_version = 1;
             return m;
         },
         "invalid snapshot manifest version"},
        {"format 5",
         [&] {
             auto m = paged(3);
             m.format_version = 5;
             return m;
         },
         "invalid snapshot manifest version"},
        {"a hash listed twice with two kinds",
         [&] {
             auto m = paged(3);
             // One hash can stand for only one kind of payload, so the second entry is refused
             // although the chunk exists.
             m.chunks.push_back({m.views_hash, ChunkKind::row_page, 0, ChunkCompression::plain});
             return m;
         },
         "invalid snapshot manifest"},
        {"no schema chunk",
         [&] {
             auto m = paged(3);
             m.chunks.erase(m.chunks.begin());
             return m;
         },
         "invalid snapshot manifest"},
        {"a views hash without a views chunk",
         [&] {
             auto m = paged(3);
             m.chunks.erase(m.chunks.begin() + 1);
             return m;
         },
         "invalid snapshot manifest"},
        {"two views chunks",
         [&] {
             auto m = paged(3);
             // views_hash still matches the first entry; the surplus entry alone is enough for a
             // refusal.
             m.chunks.push_back({views_as_page, ChunkKind::views, 0, ChunkCompression::plain});
             return m;
         },
         "invalid snapshot manifest"},
        {"format 3 with a segment index",
         [&] {
             auto m = paged(3);
             m.segment_index = {"blake3_x"};
             return m;
         },
         "invalid snapshot manifest"},
        {"format 4 with a row page",
         [&] {
             auto m = paged(3);
             // Format 4 finds its rows through the segment index, so a row page has no place in
             // it.
             m.format_version = 4;
             return m;
         },
         "invalid snapshot manifest"},
        {"a views chunk holding a row page",
         [&] {
             auto m = paged(3);
             // The hash and its chunk entry change together, which keeps the manifest consistent
             // with itself. The fault therefore shows only once the chunk is opened, hence the
             // chunk label.
             m.views_hash = views_as_page;
             m.chunks[1].hash = views_as_page;
             return m;
         },
         "invalid vc cas chunk kind"},
        {"a missing chunk",
         [&] {
             auto m = paged(3);
             // Entry 2 is the row page that paged() added. Its hash has no stored row, so the
             // label comes from the chunk loader.
             m.chunks[2].hash = "blake3_gone";
             return m;
         },
         "invalid vc cas chunk missing"},
        {"a schema of another table",
         [&] {
             auto m = paged(3);
             // The hash, its entry and the field count all change to fit the other schema, which
             // has no fields, so the table id is the one thing left to refuse.
             m.schema_hash = other_schema;
             m.chunks[0].hash = other_schema;
             m.field_count = 0;
             return m;
         },
         "invalid snapshot manifest"},
        {"a row count that differs",
         [&] {
             auto m = paged(3);
             // The page still holds two rows.
             m.row_count = 3;
             return m;
         },
         "invalid snapshot manifest"},
        {"a repeated record id in pages",
         [&] {
             auto m = paged(3);
             m.chunks.push_back({put(payload::RowPage{table, {StoredRow{"r1", 9, "{}"}}}),
                                 ChunkKind::row_page, 0, ChunkCompression::plain});
             // Raised to 3 to match the rows in both pages, so the count check cannot be what
             // refuses; the repeated r1 is.
             m.row_count = 3;
             return m;
         },
         "invalid snapshot manifest"},
        {"cells that are not an object",
         [&] {
             auto m = base(3);
             // The cells are carried as a text inside the page, so storing it succeeds and the
             // shape is checked only when the version is read.
             m.chunks.push_back({put(payload::RowPage{table, {StoredRow{"r1", 0, "[1]"}}}),
                                 ChunkKind::row_page, 0, ChunkCompression::plain});
             m.row_count = 1;
             return m;
         },
         "invalid record fields"},
        {"a segment without members", [&] { return segmented({}, {}, {}, std::nullopt); },
         "invalid snapshot segment"},
        {"gaps shorter than ids", [&] { return segmented({"r1", "r2"}, {0}, {}, std::nullopt); },
         "invalid snapshot segment"},
        {"a first gap of 3", [&] { return segmented({"r1"}, {3}, {}, std::nullopt); },
         "invalid snapshot manifest"},
        {"positions past the range",
         [&] { return segmented({"r1", "r2"}, {0, 1}, {}, std::nullopt, max); },
         "invalid record position"},
        {"a verbatim text beside a column value",
         [&] {
             // A record's cells come either from the columns or from one verbatim text. Here r1
             // has both, and even an empty object as the text counts as a conflict.
             return segmented({"r1"}, {0}, {{"field_a", {"1"}}},
                              std::vector<std::optional<std::string>>{"{}"});
         },
         "invalid snapshot segment"},
        {"a column of another length",
         [&] { return segmented({"r1"}, {0}, {{"field_a", {"1", "2"}}}, std::nullopt); },
         "invalid snapshot segment"},
        {"a record id repeated", [&] { return segmented({"r1", "r1"}, {0, 1}, {}, std::nullopt); },
         "invalid snapshot manifest"},
        {"more members than rows",
         [&] {
             auto m = segmented({"r1", "r2"}, {0, 1}, {}, std::nullopt);
             // Overrides the 2 that segmented() derived from the ids.
             m.row_count = 1;
             return m;
         },
         "invalid snapshot manifest"},
        {"an index of another table",
         [&] {
             auto m = segmented({"r1"}, {0}, {}, std::nullopt);
             // The index is sealed under table_1 and opens, so the mismatch inside it gives the
             // kind label. An index sealed for another table would fail in decryption with the
             // general label.
             m.segment_index = {put(payload::SegmentIndex{"table_2", {}})};
             return m;
         },
         "invalid vc cas chunk kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Building the manifest stores its chunks first; read then replaces the manifest row.
        auto got = read(c.manifest());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(error_text(got.error()), c.want);
    }
    // The writer leaves first_position out; a stored text may carry one.
    std::string positioned = encode_snapshot_manifest(paged(3));
    positioned.insert(positioned.size() - 1, R"(,"first_position":7)");
    // The hash is computed from the edited text, so it matches, and the refusal is due to a format
    // 3 manifest carrying a first position.
    auto got = read_text(positioned);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(error_text(got.error()), "invalid snapshot manifest");

    // The manifest itself is valid and only the recorded hash differs, which gives the general
    // label and not a manifest one.
    auto wrong_hash = read(paged(3), "blake3_" + std::string(64, '0'));
    ASSERT_FALSE(wrong_hash.has_value());
    EXPECT_EQ(error_text(wrong_hash.error()), "storage failed");
}

}  // namespace
}  // namespace zevadev::storage
