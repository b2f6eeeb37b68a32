// Readers of the definition, its pages, blocks, block contents and layouts.

#include "zevadev/query/interface_json.hpp"

#include <algorithm>

#include "interface/record_reader.hpp"
#include "interface/rules.hpp"

namespace zevadev::query {

using namespace interface_detail;

namespace {

// The index is cast to InterfacePageType, so the order must follow that enum.
constexpr std::string_view kPageTypes[] = {"dashboard", "record_explorer"};
// The index selects the case in read_content. "chart" must stay first, because a block without a
// kind is read as kind 0.
constexpr std::string_view kContentKinds[] = {"chart", "table", "text", "filter_control",
                                              "section"};
// Holds both spellings of each key in kMetadataFields and must be kept in step with it:
// read_content passes over these keys, and one left out here would be treated as part of the
// content.
constexpr std::string_view kMetadataKeys[] = {"id",      "title",          "position",
                                              "layout",  "use_page_filter", "usePageFilter",
                                              "section_id", "sectionId"};

constexpr FieldRule kInterfaceFields[] = {
    {"id", {}, true, false},
    {"workspace_id", "workspaceId", true, false},
    {"table_id", "tableId", false, true},
    {"container_id", "containerId", false, true},
    {"name", {}, true, false},
    {"pages", {}, true, false},
};
constexpr FieldRule kPageFields[] = {
    {"id", {}, true, false},
    {"name", {}, true, false},
    {"page_type", "pageType", true, false},
    {"position", {}, true, false},
    {"source_table_id", "sourceTableId", false, true},
    {"source_view_id", "sourceViewId", false, true},
    {"filter", {}, false, true},
    {"blocks", {}, true, false},
};
// The number of rows is also the longest array read_metadata takes. Adding a row changes that
// limit and calls for a new count in the "6 elements" message.
constexpr FieldRule kMetadataFields[] = {
    {"id", {}, true, false},
    {"title", {}, true, false},
    {"position", {}, true, false},
    {"layout", {}, false, true},
    {"use_page_filter", "usePageFilter", false, true},
    {"section_id", "sectionId", false, true},
};
constexpr FieldRule kLayoutFields[] = {
    {"column", {}, true, false}, {"row", {}, true, false},   {"width", {}, true, false},
    {"height", {}, false, true}, {"new_row", "newRow", false, true},
};
// Content tables list the fields without "kind", which read_content has used up by then, so slot 0
// is the first field after the tag.
constexpr FieldRule kChartFields[] = {{"query", {}, true, false}, {"display", {}, false, true}};
constexpr FieldRule kTableFields[] = {{"source", {}, true, false}};
constexpr FieldRule kTextFields[] = {{"text", {}, true, false}};
constexpr FieldRule kControlFields[] = {{"bindings", {}, true, false},
                                        {"filter", {}, true, false}};
constexpr FieldRule kSectionFields[] = {{"description", {}, false, true},
                                        {"filter", {}, false, true}};

// The keys every block has besides its content, the optional ones kept raw.
struct Metadata {
    std::string id;
    std::string title;
    std::int64_t position = 0;
    const json::Value* layout = nullptr;
    const json::Value* use_page_filter = nullptr;
    const json::Value* section_id = nullptr;
};

// id, title and position must read properly or the whole block fails. layout, use_page_filter and
// section_id are handed back unread, so that read_interface_block can keep a block with a bad one
// as unsupported instead of failing.
Result<Metadata> read_metadata(const Reader& r) {
    Metadata out;
    const RecordRules rules{"struct Metadata", kMetadataFields, true};
    // Fewer than three elements cannot hold id, title and position, so the length is reported
    // before a field is read: ["a", "b"] gives a length of 2.
    if (r.value().is_array() && r.value().size() < 3)
        return std::unexpected(
            r.locate(json::invalid_length(r.value().size(), "struct Metadata with 6 elements")));
    // A block is read as a buffered value, so a long array is judged whole, from text too.
    if (r.value().is_array() && r.value().size() > std::size(kMetadataFields))
        return std::unexpected(
            r.locate(json::invalid_length(r.value().size(), "fewer elements in array")));
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        // Folds JSON null into "not given", so a null layout does not make a block unsupported.
        const json::Value* raw = value.value().is_null() ? nullptr : &value.value();
        switch (slot) {
        case 0: ZV_READ_INTO(out.id, read_text(value)); break;
        case 1: ZV_READ_INTO(out.title, read_text(value)); break;
        case 2: ZV_READ_INTO(out.position, read_json_i64(value)); break;
        case 3: out.layout = raw; break;
        case 4: out.use_page_filter = raw; break;
        default: out.section_id = raw; break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<FilterSpec> read_filter(const Reader& r) { return read_filter_spec(r); }

}  // namespace

// True when nothing in the tree lies deeper than kMaxBlockDepth, with the root at the given depth.
// Scalars count as a level too: from depth 0, the number in [[1]] is at depth 2.
bool block_depth_ok(const json::Value& root, std::size_t depth) {
    // An explicit stack: a hostile block must not overflow ours.
    struct Frame {
        const json::Value* v;
        std::size_t depth;
    };
    std::vector<Frame> stack{{&root, depth}};
    while (!stack.empty()) {
        // Copied, not referenced: the pop ends the element's life, and the pushes below may move
        // the storage.
        const Frame f = stack.back();
        stack.pop_back();
        // Tested before the children are pushed, so the walk stops one level past the limit
        // however deep the tree goes. A value exactly at the limit passes.
        if (f.depth > kMaxBlockDepth) return false;
        if (f.v->is_array())
            for (const auto& item : f.v->items()) stack.push_back({&item, f.depth + 1});
        else if (f.v->is_object())
            for (const auto& m : f.v->members()) stack.push_back({&m.value, f.depth + 1});
    }
    return true;
}

// Measures the compact form, so white space in the source does not count against a block. The
// depth is tested first, which means the writer is run just on trees within the limit. Exactly
// kMaxBlockBytes still passes, and both faults give the same message.
std::expected<void, ReadError> check_block_bounds(const json::Value& block) {
    if (block_depth_ok(block, 0)) {
        std::string text;
        json::write_compact(block, text);
        if (text.size() <= kMaxBlockBytes) return {};
    }
    return std::unexpected(message(std::string(kBlockBoundsMessage)));
}

// Checks types, not ranges: a width of 0 or a height of 50 reads without error and is replaced
// later by effective_block_size in layout.cpp.
Result<BlockLayout> read_block_layout_value(const Reader& r) {
    BlockLayout out;
    const RecordRules rules{"struct BlockLayout", kLayoutFields};
    // Done before the fields are read, so an array that is too long is reported by its full length
    // even if an element in it has the wrong type.
    if (r.value().is_array() && r.value().size() > std::size(kLayoutFields))
        return std::unexpected(
            r.locate(json::invalid_length(r.value().size(), "fewer elements in array")));
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        switch (slot) {
        case 0: ZV_READ_INTO(out.column, read_json_i64(value)); break;
        case 1: ZV_READ_INTO(out.row, read_json_i64(value)); break;
        case 2: ZV_READ_INTO(out.width, read_json_i64(value)); break;
        case 3: ZV_READ_INTO(out.height, read_json_i64(value)); break;
        default: ZV_READ_INTO(out.new_row, value.read_bool("a boolean")); break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// For a layout that stands alone as a tree, with no source text behind it; it gets the same
// wording of errors as a layout inside a definition.
Result<BlockLayout> read_block_layout_value(const json::Value& v) {
    return read_block_layout_value(
        definition_wording(Reader(v, json::Source::Tree)));
}

namespace {

// An integer beyond both 64-bit ranges that still fits 128 bits: the generic value a content's
// members are set aside in holds no such number, so a member carrying one fails the content.
std::optional<std::string> wide_integer_in(const json::Value& v) {
    if (v.is_number()) {
        const std::string& text = v.number_text();
        const bool negative = text.starts_with('-');
        const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
        // Leaves out numbers that are not integers, those that fit 64 bits, and those with more
        // than 39 digits, the length of both bounds below.
        if (!v.is_integer() || v.as_i64() || v.as_u64() || digits.size() > 39) return std::nullopt;
        constexpr std::string_view kU128Max = "340282366920938463463374607431768211455";
        // The size of the lowest i128 without its sign, because digits has lost the minus.
        constexpr std::string_view kI128Min = "170141183460469231731687303715884105728";
        const std::string_view bound = negative ? kI128Min : kU128Max;
        // With equal lengths, comparing the digits as text is the same as comparing the numbers; a
        // shorter number is within the bound without comparing.
        if (digits.size() == bound.size() && digits > bound) return std::nullopt;
        return "invalid type: integer `" + text + "` as " + (negative ? "i128" : "u128") +
               ", expected any value";
    }
    if (v.is_array()) {
        for (const auto& item : v.items())
            if (auto found = wide_integer_in(item)) return found;
    } else if (v.is_object()) {
        for (const auto& m : v.members())
            if (auto found = wide_integer_in(m.value)) return found;
    }
    return std::nullopt;
}

// The faults met while a content object's members are taken in document order: the tag judged
// where it stands (a number there is described as "number"), every other member set aside.
ReadResult scan_content_members(const Reader& r, std::span<const std::string_view> skip) {
    bool tag_seen = false;
    for (const json::Member& m : r.value().members()) {
        // Metadata keys inside a block are not content, so a wide integer there is not reported by
        // this scan.
        if (std::find(skip.begin(), skip.end(), m.key) != skip.end()) continue;
        if (m.key == "kind") {
            // A repeated kind is refused at the second key, before its value is looked at.
            if (tag_seen) return std::unexpected(r.locate_at(json::duplicate_field("kind"), m.key_offset));
            tag_seen = true;
            if (m.value.is_number())
                return std::unexpected(
                    r.member(m).locate(json::invalid_type("number", "variant identifier")));
            // Run for its error alone; read_content reads the tag again to get the index.
            if (auto ok = read_tag(r.member(m), kContentKinds, false); !ok)
                return std::unexpected(std::move(ok.error()));
            continue;
        }
        if (auto wide = wide_integer_in(m.value)) return std::unexpected(r.member(m).locate(message(*wide)));
    }
    return {};
}

// The content of a block object is the object less its metadata keys, and a chart when it
// names no kind; it is read in place rather than from a copy.
Result<InterfaceBlockContent> read_content(const Reader& r, bool in_block) {
    const json::Value& v = r.value();
    const json::Member* tag = nullptr;
    std::size_t first = 0;
    std::size_t kind = 0;
    const std::span<const std::string_view> skip =
        in_block ? std::span<const std::string_view>(kMetadataKeys)
                 : std::span<const std::string_view>();
    if (v.is_object()) {
        // Runs before the kind is looked up, so that of several faults the one standing first in
        // the document is reported, even when it comes before the tag.
        if (auto ok = scan_content_members(r, skip); !ok) return std::unexpected(std::move(ok.error()));
    }
    // tag stays null here, as there is no member for read_fields to leave out.
    if (v.is_object() && in_block && !v.find("kind")) {
        kind = 0;
    } else if (v.is_object()) {
        auto found = find_tag(r, "kind");
        if (!found) return std::unexpected(std::move(found.error()));
        tag = *found;
        ZV_READ_INTO(kind, read_tag(r.member(*tag), kContentKinds, false));
    } else if (v.is_array()) {
        if (v.size() == 0) return std::unexpected(r.locate(json::missing_field("kind")));
        ZV_READ_INTO(kind, read_tag(r.child(v.items()[0]), kContentKinds, false));
        // The kind took element 0, so the fields are counted from element 1.
        first = 1;
    } else {
        return std::unexpected(r.invalid_type("internally tagged enum InterfaceBlockContent"));
    }
    InterfaceBlockContent out;
    ReadResult ok;
    switch (kind) {
    case 0: {
        InterfaceBlockContent::Chart chart;
        ok = read_fields(
            r, {"struct variant InterfaceBlockContent::Chart", kChartFields, false, skip},
            [&](std::size_t slot, const Reader& value) -> ReadResult {
                if (slot == 0) ZV_READ_INTO(chart.query, read_aggregate_spec(value));
                else if (!value.value().is_null())
                    ZV_READ_INTO(chart.display, read_block_display(value));
                return {};
            },
            tag, first);
        // Done even when read_fields failed, here and in the other cases; the test after the
        // switch then returns the error and drops out.
        out.v = std::move(chart);
        break;
    }
    case 1: {
        InterfaceBlockContent::Table table;
        ok = read_fields(
            r, {"struct variant InterfaceBlockContent::Table", kTableFields, false, skip},
            [&](std::size_t, const Reader& value) -> ReadResult {
                ZV_READ_INTO(table.source, read_table_block_source(value));
                return {};
            },
            tag, first);
        out.v = std::move(table);
        break;
    }
    case 2: {
        InterfaceBlockContent::Text text;
        ok = read_fields(
            r, {"struct variant InterfaceBlockContent::Text", kTextFields, false, skip},
            [&](std::size_t, const Reader& value) -> ReadResult {
                ZV_READ_INTO(text.text, read_text(value));
                return {};
            },
            tag, first);
        out.v = std::move(text);
        break;
    }
    case 3: {
        FilterControlContent control;
        ok = read_fields(
            r, {"struct variant InterfaceBlockContent::FilterControl", kControlFields, false, skip},
            [&](std::size_t slot, const Reader& value) -> ReadResult {
                // A filter control must have its filter, so the value goes to read_filter without
                // the null test that a section's filter gets below.
                if (slot == 0) ZV_READ_INTO(control.bindings, read_filter_bindings(value));
                else ZV_READ_INTO(control.filter, read_filter(value));
                return {};
            },
            tag, first);
        out.v = std::move(control);
        break;
    }
    // Index 4, "section"; its description and filter may both be null.
    default: {
        InterfaceBlockContent::Section section;
        ok = read_fields(
            r, {"struct variant InterfaceBlockContent::Section", kSectionFields, false, skip},
            [&](std::size_t slot, const Reader& value) -> ReadResult {
                if (slot == 0) ZV_READ_INTO(section.description, read_optional_text(value));
                else if (!value.value().is_null()) ZV_READ_INTO(section.filter, read_filter(value));
                return {};
            },
            tag, first);
        out.v = std::move(section);
        break;
    }
    }
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace

// For content that stands on its own: the kind is required and no metadata keys are set aside.
Result<InterfaceBlockContent> read_block_content(const Reader& r) { return read_content(r, false); }

// Sorts faults into two classes. A block over the bounds, with a bad id, title or position, or not
// an object fails the read. A bad layout, page filter flag, section id or content is not an error:
// the block is kept with its raw value as Unsupported. The bounds come first, so the later
// recursive steps work on limited nesting.
Result<InterfaceBlock> read_interface_block(const Reader& r) {
    const json::Value& v = r.value();
    // Just parsed from text, the block's own text is at least as long as its compact form
    // (which only drops white space and shortens escapes), so a short one needs no rewrite.
    const bool short_text = r.source() == json::Source::Text && v.source_offset() != json::no_offset &&
                            v.source_end_offset() != json::no_offset &&
                            v.source_end_offset() - v.source_offset() < kMaxBlockBytes;
    // A short text skips the size test but not the depth test. The message is located in the block
    // here, as check_block_bounds knows nothing of the reader.
    if (short_text ? !block_depth_ok(v, 0) : !check_block_bounds(v))
        return std::unexpected(r.locate(message(std::string(kBlockBoundsMessage))));
    auto meta = read_metadata(r);
    if (!meta) return std::unexpected(std::move(meta.error()));
    InterfaceBlock out;
    out.id = std::move(meta->id);
    out.title = std::move(meta->title);
    out.position = meta->position;
    bool unsupported = false;
    if (meta->layout) {
        auto layout = read_block_layout_value(
            worded_like(r, *meta->layout));
        // A layout that fails to read leaves out.layout empty, so the block is placed by
        // default_width like one that never had a layout.
        if (layout) out.layout = *layout;
        else unsupported = true;
    }
    if (meta->use_page_filter) {
        if (meta->use_page_filter->is_bool()) out.use_page_filter = meta->use_page_filter->as_bool();
        else unsupported = true;
    }
    if (meta->section_id) {
        // The id is stored without checking that such a section exists; blocks_in_layout_order
        // treats a block with an unknown section as loose.
        if (meta->section_id->is_string()) out.section_id = meta->section_id->as_string();
        else unsupported = true;
    }
    // Needed because an array can pass read_metadata. Standing after it, this test lets a fault in
    // the metadata be reported first.
    if (!v.is_object()) return std::unexpected(r.locate(message(std::string(kBlockNotObjectMessage))));
    // Once a metadata key has made the block unsupported, reading the content would change
    // nothing, so it is skipped.
    if (!unsupported) {
        // The content's error is dropped, so it is read without the text: locating an error
        // in the text costs a scan of it, once per unsupported block.
        auto read = read_content(worded_like(r, v), true);
        if (read) out.content = std::move(*read);
        else unsupported = true;
    }
    // Keeps the entire block value, metadata keys included, so nothing of it is lost. The id,
    // title, position and whichever optional keys did read stay set beside it.
    if (unsupported) out.content.v = InterfaceBlockContent::Unsupported{v};
    return out;
}

// One block that fails fails the list, and the blocks read before it are dropped. Unsupported
// blocks count as read and keep their place.
Result<std::vector<InterfaceBlock>> read_interface_blocks(const Reader& r) {
    std::vector<InterfaceBlock> out;
    auto ok = r.read_array("a sequence", [&](std::size_t, const Reader& item) -> ReadResult {
        ZV_READ_INTO(out.emplace_back(), read_interface_block(item));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// The blocks keep the order they have in the document; sorting by position is left to the layout
// code.
Result<InterfacePage> read_interface_page(const Reader& r) {
    InterfacePage out;
    const RecordRules rules{"struct InterfacePage", kPageFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        switch (slot) {
        case 0: ZV_READ_INTO(out.id, read_text(value)); break;
        case 1: ZV_READ_INTO(out.name, read_text(value)); break;
        case 2: {
            auto i = read_name(value, kPageTypes);
            if (!i) return std::unexpected(std::move(i.error()));
            out.page_type = static_cast<InterfacePageType>(*i);
            break;
        }
        case 3: ZV_READ_INTO(out.position, value.read_i64("i64")); break;
        case 4: ZV_READ_INTO(out.source_table_id, read_optional_text(value)); break;
        case 5: ZV_READ_INTO(out.source_view_id, read_optional_text(value)); break;
        case 6:
            // A null filter means none. Elsewhere on the page, an optional text passes its null on
            // to read_optional_text.
            if (!value.value().is_null()) ZV_READ_INTO(out.filter, read_filter(value));
            break;
        default: ZV_READ_INTO(out.blocks, read_interface_blocks(value)); break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<Interface> read_interface(const Reader& r) {
    Interface out;
    const RecordRules rules{"struct Interface", kInterfaceFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        switch (slot) {
        case 0: ZV_READ_INTO(out.id, read_text(value)); break;
        case 1: ZV_READ_INTO(out.workspace_id, read_text(value)); break;
        case 2: ZV_READ_INTO(out.table_id, read_optional_text(value)); break;
        case 3: ZV_READ_INTO(out.container_id, read_optional_text(value)); break;
        case 4: ZV_READ_INTO(out.name, read_text(value)); break;
        default: {
            // This ok hides the outer one within the case. Returning it hands a page's error to
            // read_fields, and from there to the caller.
            auto ok = value.read_array("a sequence",
                                       [&](std::size_t, const Reader& item) -> ReadResult {
                                           ZV_READ_INTO(out.pages.emplace_back(),
                                                        read_interface_page(item));
                                           return {};
                                       });
            if (!ok) return ok;
            break;
        }
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<Interface> read_interface_text(std::string_view text) {
    json::ParseOptions options;
    // Set before parsing, so text nested too deeply is refused by the parser and the recursive
    // readers do not see it.
    options.max_depth = kMaxInterfaceDepth;
    return json::read_text(
        text,
        [](const Reader& r) { return read_interface(definition_wording(r)); },
        options);
}

Result<Interface> read_interface_value(const json::Value& value) {
    // The parser bounds a text's nesting; a tree from elsewhere is held to the same bound.
    if (!nesting_ok(value, kMaxInterfaceDepth))
        return std::unexpected(message("recursion limit exceeded"));
    // As a Tree source, the value has no text to measure, so read_interface_block writes out the
    // compact form of a block to learn its size.
    return read_interface(definition_wording(Reader(value, json::Source::Tree)));
}

}  // namespace zevadev::query
