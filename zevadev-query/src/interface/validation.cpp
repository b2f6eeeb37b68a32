/*
 * Checks a dashboard interface before it is accepted, going from the interface to its pages and
 * then to their blocks, and stops at the first error. Each block passes basic checks on id,
 * position, title and layout, then checks of its content, its filter bindings and its section. The
 * previous copy of the interface, when given, lets unchanged blocks skip the later checks and lets
 * unsupported blocks stay. Table fields come through a TableFieldCache shared by the whole run, so
 * blocks on the same table reuse one successful load.
 */
#include "zevadev/query/interface_validation.hpp"

#include <algorithm>
#include <set>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/interface_edit.hpp"
#include "interface/rules.hpp"
#include "zevadev/query/interface_json.hpp"

namespace zevadev::query {
namespace {

using model::StorageError;
using interface_detail::block_table;
using interface_detail::is_entity_id;
using interface_detail::is_workspace_id;
using Kind = InterfaceBlockContent::Kind;
template <class T>
using Result = std::expected<T, StorageError>;

// These limits are inclusive: the checks refuse only what lies above them. Text is limited in
// bytes, a section description in code points.
constexpr std::size_t kMaxTextBytes = 16'384;
constexpr std::size_t kMaxDescriptionChars = 280;
constexpr std::size_t kMaxBindings = 24;
constexpr std::size_t kMaxSeries = 8;
constexpr std::uint8_t kMaxPaletteSlot = 4;
constexpr std::uint8_t kMaxPrecision = 20;
constexpr std::uint32_t kMaxPageSize = 200;
constexpr std::size_t kMaxTableFields = 256;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// next_code_point moves pos forward itself, so the loop has no step of its own. A letter stored as
// two UTF-8 bytes counts once.
std::size_t char_count(std::string_view s) {
    std::size_t pos = 0, n = 0;
    while (pos < s.size()) {
        model::next_code_point(s, pos);
        ++n;
    }
    return n;
}

// The object of an unsupported block without the keys the writer replaces, for comparing.
std::optional<platform::json::Value> stored_object(const InterfaceBlock& b) {
    const auto* u = std::get_if<InterfaceBlockContent::Unsupported>(&b.content.v);
    if (!u || !u->value.is_object()) return std::nullopt;
    // Works on a copy, so the block's stored value stays whole.
    platform::json::Value v = u->value;
    for (auto key : {"id", "title", "position", "layout"})
        while (v.take_member(key)) {}
    return v;
}

// Compares canonical text, so differences that the canonical form does not keep do not count.
bool same_object(const platform::json::Value& a, const platform::json::Value& b) {
    return platform::json::to_canonical_json(a) == platform::json::to_canonical_json(b);
}

// A block written exactly as the previous copy of its page holds it.
bool unchanged(const InterfaceBlock& block, const InterfacePage* previous) {
    if (!previous) return false;
    for (const auto& old : previous->blocks) {
        if (old.id != block.id) continue;
        auto a = write_block_value(block);
        auto b = write_block_value(old);
        return a && b && same_object(*a, *b);
    }
    return false;
}

Result<void> check_layout(const BlockLayout& l) {
    if (l.column < 1 || l.row < 1 || l.width < 1 || l.width > 12 || l.height < 1 || l.height > 8)
        return invalid("block layout");
    return {};
}

// An unsupported block may be moved, resized or renamed, because stored_object leaves those keys
// out, but its other content must equal the copy on the same page. A new one, one brought from
// another page, or one whose value is not an object is refused.
Result<void> check_unsupported(const InterfaceBlock& block, const InterfacePage* previous) {
    auto mine = stored_object(block);
    if (previous && mine)
        for (const auto& old : previous->blocks)
            if (old.id == block.id)
                if (auto theirs = stored_object(old); theirs && same_object(*mine, *theirs))
                    return {};
    return invalid("unsupported interface block");
}

}  // namespace

Result<FieldList> TableFieldCache::table_fields_for(std::string_view table_id) {
    if (auto it = fields_.find(table_id); it != fields_.end()) return FieldList(it->second);
    auto fields = tables_.table_fields(table_id);
    // A failed load is not cached, so the next request for this table asks again.
    if (!fields) return std::unexpected(fields.error());
    auto [it, inserted] = fields_.emplace(std::string(table_id), std::move(*fields));
    return FieldList(it->second);
}

// Checks the display against the chart's query but not the query itself; validate_block_content
// has that validated first.
Result<void> validate_chart_display(const BlockDisplay& display,
                                    const InterfaceBlockContent::Chart& chart) {
    if (display.title)
        if (auto ok = check_dashboard_name(*display.title); !ok) return ok;
    if (display.series.empty() || display.series.size() > kMaxSeries) return invalid("chart series");
    std::set<std::string_view> labels;
    for (const auto& s : display.series) {
        // Insertion fails on a label already seen, so labels are unique within a chart. The set
        // holds views into display, which must stay unchanged during the loop.
        if (!labels.insert(s.label).second) return invalid("series label");
        if (s.palette_slot && *s.palette_slot > kMaxPaletteSlot) return invalid("series palette slot");
        if (s.format.style == ValueFormat::Style::Currency) {
            const auto& c = s.format.currency;
            // Checks only the form, three capital ASCII letters: "USD" passes, "usd" and "US"
            // fail. Other styles leave the currency text unread.
            if (c.size() != 3 || !std::all_of(c.begin(), c.end(), [](char ch) {
                    return ch >= 'A' && ch <= 'Z';
                }))
                return invalid("format currency");
        }
        // A precision of 20 passes and 21 fails; for durations the value is ignored, and an absent
        // one is accepted.
        if (s.format.style != ValueFormat::Style::DurationMs && s.format.precision &&
            *s.format.precision > kMaxPrecision)
            return invalid("format precision");
    }
    // A kpi takes exactly one metric, one series and no grouping. The other kinds need one series
    // per metric, so 3 metrics take 3 series, and the limit of 8 series also caps the metrics of a
    // chart that has a display.
    if (display.chart_kind == ChartKind::Kpi) {
        if (chart.query.metrics.size() != 1) return invalid("kpi metrics");
        if (chart.query.group_by || chart.query.series) return invalid("kpi grouping");
        if (display.series.size() != 1) return invalid("chart series");
    } else if (display.series.size() != chart.query.metrics.size()) {
        return invalid("chart series");
    }
    return {};
}

// `fields` must be the fields of source.table_id, since the field ids, filter and sort are all
// looked up in them.
Result<void> validate_table_source(const TableBlockSource& source, FieldList fields) {
    if (!is_entity_id(source.table_id)) return invalid("table");
    if (source.page_size < 1 || source.page_size > kMaxPageSize) return invalid("interface table source");
    if (source.field_ids.size() > kMaxTableFields) return invalid("interface table source");
    // A source that names a view must list its fields and may not carry a filter or sort of its
    // own; those of the view are checked in validate_block_content.
    if (source.source_view_id) {
        if (!is_entity_id(*source.source_view_id)) return invalid("interface source view");
        if (source.field_ids.empty() || source.filter || source.sort)
            return invalid("interface table source");
    }
    std::set<std::string_view> seen;
    // A repeated id and an id missing from the table give the same error. Without a view the list
    // may be empty.
    for (const auto& id : source.field_ids)
        if (!seen.insert(id).second || !find_field(fields, id)) return invalid("interface table field");
    if (source.filter)
        if (auto ok = validate_filter_spec(*source.filter, fields); !ok) return ok;
    if (source.sort)
        if (auto ok = validate_sort_keys(source.sort->keys, fields); !ok) return ok;
    return {};
}

// Judges a block by its own content and the tables it names. Whatever depends on other blocks of
// the page is left to validate_filter_bindings and validate_section_reference.
Result<void> validate_block_content(const InterfaceBlock& block, TableFieldCache& cache) {
    switch (block.content.kind()) {
    case Kind::Chart: {
        const auto& chart = std::get<InterfaceBlockContent::Chart>(block.content.v);
        auto fields = cache.table_fields_for(chart.query.source.table_id);
        if (!fields) return std::unexpected(fields.error());
        if (auto ok = validate_aggregate_spec(chart.query, *fields); !ok) return ok;
        if (chart.display) return validate_chart_display(*chart.display, chart);
        return {};
    }
    case Kind::Table: {
        const auto& source = std::get<InterfaceBlockContent::Table>(block.content.v).source;
        auto fields = cache.table_fields_for(source.table_id);
        if (!fields) return std::unexpected(fields.error());
        if (auto ok = validate_table_source(source, *fields); !ok) return ok;
        if (!source.source_view_id) return {};
        auto view = cache.tables().view_query(source.table_id, *source.source_view_id);
        // Any failure to get the view is reported under this one label; the lookup's own error is
        // not passed on.
        if (!view) return invalid("interface source view");
        // The view's query is checked against the table's fields as loaded now, so a block cannot
        // rest on a view whose filter or sort does not fit them. The detailed error is replaced by
        // one that points to the view.
        if (!validate_filter_spec(view->filter, *fields) ||
            !validate_sort_keys(view->sort.keys, *fields))
            return invalid("interface source view query");
        return {};
    }
    case Kind::Text: {
        const auto& text = std::get<InterfaceBlockContent::Text>(block.content.v).text;
        // The limit is in bytes, so text outside ASCII reaches it with fewer characters. A zero
        // byte is refused at any position.
        if (text.size() > kMaxTextBytes || text.find('\0') != std::string::npos)
            return invalid("interface text");
        return {};
    }
    case Kind::FilterControl: {
        const auto& control = std::get<FilterControlContent>(block.content.v);
        if (control.bindings.empty() || control.bindings.size() > kMaxBindings)
            return invalid("interface filter binding");
        // A control may bind a block only once, though several bound blocks may share a table.
        std::set<std::string_view> seen;
        for (const auto& b : control.bindings) {
            if (!is_entity_id(b.block_id)) return invalid("interface filter binding");
            if (!is_entity_id(b.table_id)) return invalid("table");
            if (!seen.insert(b.block_id).second) return invalid("interface filter binding");
            auto fields = cache.table_fields_for(b.table_id);
            if (!fields) return std::unexpected(fields.error());
            // The one filter must be valid for each bound table, so a field known to just one of
            // two tables fails on the other.
            if (auto ok = validate_filter_spec(control.filter, *fields); !ok) return ok;
        }
        return {};
    }
    // Only the description is judged here. The section's filter has no table of its own and is
    // checked in validate_section_reference against the table of each block that refers to it.
    case Kind::Section: {
        const auto& d = std::get<InterfaceBlockContent::Section>(block.content.v).description;
        if (d && (char_count(*d) > kMaxDescriptionChars || d->find('\0') != std::string::npos))
            return invalid("interface section");
        return {};
    }
    // validate_interface handles this kind through check_unsupported and does not get here; a
    // direct caller has no previous copy to compare with, so the block is refused.
    case Kind::Unsupported: return invalid("unsupported interface block");
    }
    return {};
}

// A binding names both a block and its table, and both must agree with the page: the target has to
// be a chart or table block on this page that reads that same table.
Result<void> validate_filter_bindings(const InterfaceBlock& block,
                                      const std::vector<InterfaceBlock>& page_blocks) {
    const auto* control = std::get_if<FilterControlContent>(&block.content.v);
    if (!control) return {};
    for (const auto& binding : control->bindings) {
        bool found = false;
        for (const auto& b : page_blocks) {
            if (b.id != binding.block_id) continue;
            const std::string* table = block_table(b);
            found = table && *table == binding.table_id;
            // The first block with the id settles the matter, even when its table differs.
            break;
        }
        if (!found) return invalid("interface filter binding");
    }
    return {};
}

Result<void> validate_section_reference(const InterfaceBlock& block,
                                        const std::vector<InterfaceBlock>& page_blocks,
                                        TableFieldCache& cache) {
    if (!block.section_id) return {};
    // Sections do not nest: a section block may not itself belong to a section.
    if (block.content.kind() == Kind::Section) return invalid("interface section");
    const InterfaceBlock* section = nullptr;
    for (const auto& b : page_blocks)
        if (b.id == *block.section_id) {
            section = &b;
            break;
        }
    if (!section || section->content.kind() != Kind::Section) return invalid("interface section");
    const auto& filter = std::get<InterfaceBlockContent::Section>(section->content.v).filter;
    const std::string* table = block_table(block);
    // Without a section filter, or for a block that reads no table, such as text, there is nothing
    // more to check.
    if (!filter || !table) return {};
    auto fields = cache.table_fields_for(*table);
    if (!fields) return std::unexpected(fields.error());
    return validate_filter_spec(*filter, *fields);
}

// `previous` may be null, as for a new interface; then no block counts as unchanged and
// unsupported blocks are refused.
Result<void> validate_interface(const Interface& iface, const Interface* previous,
                                TableFieldCache& cache) {
    if (!is_entity_id(iface.id)) return invalid("interface");
    if (!is_workspace_id(iface.workspace_id)) return invalid("workspace");
    if (iface.table_id && !is_entity_id(*iface.table_id)) return invalid("table");
    if (iface.container_id && !is_entity_id(*iface.container_id)) return invalid("container");
    if (auto ok = check_dashboard_name(iface.name); !ok) return ok;
    if (iface.pages.size() > kMaxInterfacePages) return invalid("interface pages");
    std::set<std::string_view> page_ids;
    for (const auto& page : iface.pages) {
        if (!is_entity_id(page.id)) return invalid("interface page");
        if (page.position < 0) return invalid("interface position");
        if (auto ok = check_dashboard_name(page.name); !ok) return ok;
        if (!page_ids.insert(page.id).second) return invalid("interface page id");
        // The old page is found by id, not by place, so reordering pages keeps the comparison of
        // their blocks intact.
        const InterfacePage* old = nullptr;
        if (previous)
            for (const auto& p : previous->pages)
                if (p.id == page.id) {
                    old = &p;
                    break;
                }
        // A record explorer page must name a table whose fields can be loaded; other page types
        // may not name one. This is checked on each run, even if the page has not changed.
        if (page.page_type == InterfacePageType::RecordExplorer) {
            if (!page.source_table_id) return invalid("page source table");
            if (auto ok = cache.table_fields_for(*page.source_table_id); !ok)
                return std::unexpected(ok.error());
        } else if (page.source_table_id) {
            return invalid("page source table");
        }
        if (page.source_view_id && model::is_blank(*page.source_view_id))
            return invalid("page source view");
        if (page.blocks.size() > kMaxPageBlocks) return invalid("interface blocks");
        // The set starts afresh for each page, so block ids are unique within a page while two
        // pages may use the same one.
        std::set<std::string_view> block_ids;
        for (const auto& block : page.blocks) {
            if (!is_entity_id(block.id)) return invalid("interface block");
            if (block.position < 0) return invalid("interface position");
            if (!block_ids.insert(block.id).second) return invalid("interface block id");
            if (auto ok = check_dashboard_name(block.title); !ok) return ok;
            if (block.layout)
                if (auto ok = check_layout(*block.layout); !ok) return ok;
            // Must come before validate_block_content, which refuses this kind outright.
            if (block.content.kind() == Kind::Unsupported) {
                if (auto ok = check_unsupported(block, old); !ok) return ok;
                continue;
            }
            // A block saved before keeps its load problem: checking it again against the
            // workspace would refuse every other edit once its table is gone.
            if (unchanged(block, old)) continue;
            if (auto ok = validate_block_content(block, cache); !ok) return ok;
            // This and the next check get the whole page, so a block may refer to one that comes
            // later in the list.
            if (auto ok = validate_filter_bindings(block, page.blocks); !ok) return ok;
            if (auto ok = validate_section_reference(block, page.blocks, cache); !ok) return ok;
        }
    }
    return {};
}

// An update may not change the id or the workspace. The stored copy then serves as `previous`,
// which is what lets its unchanged and unsupported blocks through.
Result<void> validate_interface_update(const Interface& iface, const Interface& stored,
                                       TableFieldCache& cache) {
    if (iface.id != stored.id || iface.workspace_id != stored.workspace_id)
        return invalid("interface identity");
    return validate_interface(iface, &stored, cache);
}

}  // namespace zevadev::query
