// The 32 schema components as one constant text, read once. Kept as JSON rather than built
// member by member so the document reads as agents receive it; numbers keep their text.

#include "interface_schema_components.hpp"

namespace zevadev::contract::schema_detail {

// The view points at a string literal, which lives as long as the program, so nothing is copied or
// freed. The text must parse as one JSON object keyed by component name, because component_table
// asserts this on first use. A name here is also the target of "$ref" strings: renaming a
// component without changing them makes interface_component_schema return its reject-all schema
// for the components that reach it. "InterfaceKnownBlock" is also looked up by name in
// add_block_input_schema, which expects a "oneOf" list whose variants carry "properties" and
// "required".
std::string_view interface_components_text() noexcept {
    // In a raw string backslashes reach the JSON parser as written, so "\\d" here becomes \d in
    // the pattern. The stored aggregate components are separate because their limits go up to
    // 1000, against 100 in AggregateSpec. AggregateExpression and FilterGroup refer to themselves,
    // and their depth limits stand only in descriptions, so a schema validator does not enforce
    // them. In InterfaceBlock the "not" keeps a known block from matching both alternatives, which
    // "oneOf" would refuse. The chart variant does not require "kind", so a block without it can
    // still match there.
    return R"json({
"AggregateGroup": {"additionalProperties": false, "properties": {
  "fieldId": {"pattern": "^[A-Za-z0-9_-]{1,64}$", "type": "string"},
  "jsonPath": {"description": "RFC 6901 JSON pointer; a group path may end in /- to unnest one array.", "type": ["string", "null"]},
  "timeBucket": {"enum": ["day", "week", "month", "quarter", "year", null], "type": ["string", "null"]},
  "foundBy": {"type": "boolean", "description": "On a waterfall's merged column: one group per step that found the result, keyed by the step's column id; rows no step answered are blank."}},
  "required": ["fieldId"], "type": "object"},
"AggregateMetric": {"oneOf": [
  {"type": "object", "additionalProperties": false, "properties": {
    "operation": {"enum": ["count", "count_non_empty", "count_distinct", "sum", "average", "min", "max", "median"]},
    "fieldId": {"type": ["string", "null"], "pattern": "^[A-Za-z0-9_-]{1,64}$"},
    "jsonPath": {"type": ["string", "null"], "description": "RFC 6901 pointer to a scalar JSON value."},
    "label": {"type": "string"},
    "expression": {"type": "null"}},
   "required": ["operation", "label"]},
  {"type": "object", "additionalProperties": false, "properties": {
    "operation": {"const": "calculated"},
    "fieldId": {"type": "null"},
    "jsonPath": {"type": "null"},
    "label": {"type": "string"},
    "expression": {"$ref": "#/components/schemas/AggregateExpression"}},
   "required": ["operation", "label", "expression"]}]},
"AggregateExpression": {"description": "Arithmetic over aggregates, evaluated on demand. Maximum expression depth 8 and aggregate leaves 8; field compatibility and finite results are enforced by the executor.", "oneOf": [
  {"type": "object", "additionalProperties": false, "properties": {
    "kind": {"const": "number"},
    "value": {"type": "number", "minimum": -1.7976931348623157e+308, "maximum": 1.7976931348623157e+308}},
   "required": ["kind", "value"]},
  {"type": "object", "additionalProperties": false, "properties": {
    "kind": {"const": "aggregate"},
    "operation": {"enum": ["count", "count_non_empty", "count_distinct", "sum", "average", "min", "max", "median"]},
    "fieldId": {"type": ["string", "null"], "pattern": "^[A-Za-z0-9_-]{1,64}$"},
    "jsonPath": {"type": ["string", "null"], "description": "RFC 6901 pointer to a scalar JSON value."}},
   "required": ["kind", "operation"]},
  {"type": "object", "additionalProperties": false, "properties": {
    "kind": {"const": "binary"},
    "operator": {"enum": ["add", "subtract", "multiply", "divide"]},
    "left": {"$ref": "#/components/schemas/AggregateExpression"},
    "right": {"$ref": "#/components/schemas/AggregateExpression"}},
   "required": ["kind", "operator", "left", "right"]}]},
"AggregateOrder": {"oneOf": [
  {"additionalProperties": false, "properties": {
    "by": {"const": "group"},
    "direction": {"enum": ["asc", "desc"]},
    "metricIndex": {"type": "null"}},
   "required": ["by", "direction"], "type": "object"},
  {"additionalProperties": false, "properties": {
    "by": {"const": "metric"},
    "direction": {"enum": ["asc", "desc"]},
    "metricIndex": {"maximum": 7, "minimum": 0, "type": "integer"}},
   "required": ["by", "direction", "metricIndex"], "type": "object"}]},
"AggregateSeries": {"additionalProperties": false, "properties": {
  "fieldId": {"pattern": "^[A-Za-z0-9_-]{1,64}$", "type": "string"},
  "jsonPath": {"description": "RFC 6901 JSON pointer; a group path may end in /- to unnest one array.", "type": ["string", "null"]},
  "limit": {"default": 6, "maximum": 100, "minimum": 1, "type": ["integer", "null"]}},
  "required": ["fieldId"], "type": "object"},
"AggregateSource": {"additionalProperties": false, "properties": {
  "kind": {"const": "table"},
  "tableId": {"pattern": "^[A-Za-z0-9_-]{1,64}$", "type": "string"}},
  "required": ["kind", "tableId"], "type": "object"},
"AggregateSpec": {"additionalProperties": false, "description": "Bounded analytical result, not a pageable collection: limit defaults to 50 and caps the top 100 returned group/series rows; truncated indicates omitted groups. Field, source, metric and grouping compatibility are validated against the table schema.", "properties": {
  "filter": {"anyOf": [{"$ref": "#/components/schemas/FilterSpec"}, {"type": "null"}]},
  "groupBy": {"anyOf": [{"$ref": "#/components/schemas/AggregateGroup"}, {"type": "null"}]},
  "limit": {"default": 50, "maximum": 100, "minimum": 1, "type": "integer"},
  "metrics": {"items": {"$ref": "#/components/schemas/AggregateMetric"}, "maxItems": 8, "minItems": 1, "type": "array"},
  "order": {"anyOf": [{"$ref": "#/components/schemas/AggregateOrder"}, {"type": "null"}]},
  "series": {"anyOf": [{"$ref": "#/components/schemas/AggregateSeries"}, {"type": "null"}]},
  "source": {"$ref": "#/components/schemas/AggregateSource"}},
  "required": ["source", "metrics"], "type": "object"},
"BlockDisplay": {"type": "object", "additionalProperties": false, "properties": {
  "chartKind": {"enum": ["kpi", "bar", "line", "area", "pie"]},
  "title": {"anyOf": [{"type": "string", "maxLength": 64}, {"type": "null"}]},
  "groupLabel": {"anyOf": [{"type": "string", "maxLength": 64}, {"type": "null"}]},
  "series": {"type": "array", "items": {"$ref": "#/components/schemas/BlockSeries"}, "maxItems": 8},
  "hideLegend": {"anyOf": [{"type": "boolean"}, {"type": "null"}]},
  "colorStyle": {"type": "string", "enum": ["zevadev", "greens", "yellows", "reds", "blues"], "default": "zevadev", "description": "The palette: Zevadev's multi-hue one, or one brand hue's tonal ramp."}},
  "required": ["chartKind", "series"]},
"BlockLayout": {"type": "object", "additionalProperties": false, "properties": {
  "column": {"type": "integer", "minimum": 1, "maximum": 12},
  "row": {"type": "integer", "minimum": 1},
  "width": {"type": "integer", "minimum": 1, "maximum": 12},
  "height": {"type": "integer", "minimum": 1, "maximum": 8, "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated and not used: a block is as tall as its content."},
  "new_row": {"type": "boolean", "description": "Start a new row even when the row before has room; absent means false."},
  "newRow": {"type": "boolean", "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated: use new_row."}},
  "required": ["column", "row", "width"]},
"BlockSeries": {"type": "object", "additionalProperties": false, "properties": {
  "label": {"type": "string", "minLength": 1, "maxLength": 64},
  "format": {"$ref": "#/components/schemas/ValueFormat"},
  "paletteSlot": {"anyOf": [{"type": "integer", "minimum": 0, "maximum": 4}, {"type": "null"}]}},
  "required": ["label", "format"]},
"FilterCondition": {"type": "object", "additionalProperties": false, "properties": {
  "fieldId": {"type": "string", "minLength": 1, "maxLength": 64},
  "operator": {"enum": ["is_empty", "is_not_empty", "is", "is_not", "contains", "does_not_contain", "starts_with", "ends_with", "domain_is", "is_any_of", "is_none_of", "eq", "ne", "lt", "lte", "gt", "gte", "is_true", "is_false", "before", "after", "on_or_before", "on_or_after", "between", "has_any_of", "has_all_of", "has_none_of", "is_exactly", "found_by"]},
  "value": {"$ref": "#/components/schemas/FilterValue"},
  "jsonPath": {"anyOf": [{"type": "string", "description": "RFC 6901 pointer required for Json fields and refused for other field types."}, {"type": "null"}]}},
  "required": ["fieldId", "operator", "value"]},
"FilterGroup": {"type": "object", "additionalProperties": false, "properties": {
  "combinator": {"enum": ["and", "or"]},
  "items": {"type": "array", "items": {"$ref": "#/components/schemas/FilterCondition"}, "maxItems": 20},
  "groups": {"type": "array", "items": {"$ref": "#/components/schemas/FilterGroup"}, "description": "Nested groups combined with items by this group's combinator; three levels deep at most, 20 conditions across the tree, none empty.", "example": [
    {"combinator": "or", "items": [
      {"fieldId": "fld_stage", "operator": "is", "value": {"kind": "text", "value": "won"}},
      {"fieldId": "fld_stage", "operator": "is", "value": {"kind": "text", "value": "qualified"}}]}]}},
  "required": ["combinator", "items"]},
"FilterSpec": {"type": "object", "additionalProperties": false, "properties": {
  "root": {"$ref": "#/components/schemas/FilterGroup"}},
  "required": ["root"], "description": "A typed predicate over live table fields. Operator and value compatibility, valid JSON pointers and calendar dates are checked by the core's shared filter validation."},
"FilterValue": {"oneOf": [
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "text"}, "value": {"type": "string", "maxLength": 1024, "description": "At most 1,024 UTF-8 bytes; field-specific operator compatibility is checked against the live table."}}, "required": ["kind", "value"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "number"}, "value": {"type": "number"}}, "required": ["kind", "value"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "boolean"}, "value": {"type": "boolean"}}, "required": ["kind", "value"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "text_list"}, "values": {"type": "array", "items": {"type": "string", "maxLength": 1024, "description": "At most 1,024 UTF-8 bytes; field-specific operator compatibility is checked against the live table."}, "maxItems": 50}}, "required": ["kind", "values"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "number_range"}, "start": {"type": "number"}, "end": {"type": "number"}}, "required": ["kind", "start", "end"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "number_list"}, "values": {"type": "array", "items": {"type": "number"}, "minItems": 1, "maxItems": 50}}, "required": ["kind", "values"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "none"}}, "required": ["kind"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "date"}, "value": {"type": "string", "pattern": "^\\d{4}-\\d{2}-\\d{2}$", "description": "A valid calendar day, YYYY-MM-DD."}}, "required": ["kind", "value"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "date_range"}, "start": {"type": "string", "pattern": "^\\d{4}-\\d{2}-\\d{2}$", "description": "A valid calendar day, YYYY-MM-DD."}, "end": {"type": "string", "pattern": "^\\d{4}-\\d{2}-\\d{2}$", "description": "A valid calendar day, YYYY-MM-DD."}}, "required": ["kind", "start", "end"]},
  {"type": "object", "additionalProperties": false, "properties": {"kind": {"const": "relative_date"}, "value": {"type": "string", "description": "today, yesterday, tomorrow, or past_N_days/weeks/months/years and next_N_days/weeks/months/years. N must satisfy the core relative-date bound."}}, "required": ["kind", "value"]}]},
"Interface": {"additionalProperties": false, "properties": {
  "blockErrors": {"description": "Blocks whose table or fields changed underneath them.", "items": {"additionalProperties": false, "properties": {"blockId": {"type": "string"}, "pageId": {"type": "string"}, "reason": {"type": "string"}}, "type": "object"}, "type": "array"},
  "id": {"pattern": "^[A-Za-z0-9_-]{1,64}$", "type": "string"},
  "name": {"type": "string"},
  "pages": {"type": "array", "items": {"$ref": "#/components/schemas/InterfacePage"}, "maxItems": 8},
  "tableId": {"description": "Set for a table-scoped interface (deleted with its table); null for a workspace interface.", "type": ["string", "null"]},
  "updatedAt": {"type": "string", "format": "date-time"}},
  "required": ["id", "tableId", "name", "pages", "updatedAt", "blockErrors"], "type": "object"},
"InterfaceBlock": {"oneOf": [
  {"$ref": "#/components/schemas/InterfaceKnownBlock"},
  {"type": "object", "additionalProperties": true, "properties": {
    "id": {"type": "string", "minLength": 1, "maxLength": 64},
    "title": {"type": "string", "minLength": 1, "maxLength": 64},
    "position": {"type": "integer"}},
   "required": ["id", "title", "position"],
   "not": {"$ref": "#/components/schemas/InterfaceKnownBlock"},
   "description": "An unsupported saved block is preserved unchanged when editing another block. New or modified unsupported blocks are rejected."}]},
"InterfaceBlockMove": {"type": "object", "additionalProperties": false, "properties": {
  "position": {"type": "integer"}}, "required": ["position"]},
"InterfaceBlockWrite": {"type": "object", "additionalProperties": false, "properties": {
  "block": {"$ref": "#/components/schemas/InterfaceKnownBlock"}}, "required": ["block"]},
"InterfaceCreate": {"additionalProperties": false, "description": "Without pages the interface starts with one empty Overview page.", "properties": {
  "name": {"description": "1 to 64 characters; no control characters.", "maxLength": 64, "minLength": 1, "type": "string"},
  "pages": {"type": "array", "items": {"$ref": "#/components/schemas/InterfacePage"}, "maxItems": 8},
  "tableId": {"pattern": "^[A-Za-z0-9_-]{1,64}$", "type": "string"}},
  "required": [], "type": "object"},
"InterfaceFilterBinding": {"type": "object", "additionalProperties": false, "properties": {
  "blockId": {"type": "string", "minLength": 1, "maxLength": 64},
  "tableId": {"type": "string", "minLength": 1, "maxLength": 64}},
  "required": ["blockId", "tableId"]},
"InterfaceKnownBlock": {"oneOf": [
  {"type": "object", "additionalProperties": false, "properties": {
    "id": {"type": "string", "minLength": 1, "maxLength": 64},
    "title": {"type": "string", "maxLength": 64, "minLength": 1},
    "query": {"$ref": "#/components/schemas/StoredAggregateSpec"},
    "position": {"type": "integer"},
    "section_id": {"type": "string", "minLength": 1, "maxLength": 64, "description": "The section block on this page whose filter also applies."},
    "sectionId": {"type": "string", "minLength": 1, "maxLength": 64, "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated: use section_id."},
    "layout": {"anyOf": [{"$ref": "#/components/schemas/BlockLayout"}, {"type": "null"}]},
    "display": {"anyOf": [{"$ref": "#/components/schemas/BlockDisplay"}, {"type": "null"}]},
    "use_page_filter": {"type": "boolean", "description": "Whether the page filter applies; absent means true."},
    "usePageFilter": {"type": "boolean", "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated: use use_page_filter."},
    "kind": {"const": "chart"}},
   "required": ["id", "title", "query", "position"],
   "description": "Chart blocks may omit kind for compatibility with saved definitions."},
  {"type": "object", "additionalProperties": false, "properties": {
    "id": {"type": "string", "minLength": 1, "maxLength": 64},
    "title": {"type": "string", "maxLength": 64, "minLength": 1},
    "position": {"type": "integer"},
    "section_id": {"type": "string", "minLength": 1, "maxLength": 64, "description": "The section block on this page whose filter also applies."},
    "sectionId": {"type": "string", "minLength": 1, "maxLength": 64, "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated: use section_id."},
    "layout": {"anyOf": [{"$ref": "#/components/schemas/BlockLayout"}, {"type": "null"}]},
    "use_page_filter": {"type": "boolean", "description": "Whether the page filter applies; absent means true."},
    "usePageFilter": {"type": "boolean", "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated: use use_page_filter."},
    "kind": {"const": "table"},
    "source": {"$ref": "#/components/schemas/TableBlockSource"}},
   "required": ["id", "title", "position", "kind", "source"]},
  {"type": "object", "additionalProperties": false, "properties": {
    "id": {"type": "string", "minLength": 1, "maxLength": 64},
    "title": {"type": "string", "maxLength": 64, "minLength": 1},
    "position": {"type": "integer"},
    "section_id": {"type": "string", "minLength": 1, "maxLength": 64, "description": "The section block on this page whose filter also applies."},
    "sectionId": {"type": "string", "minLength": 1, "maxLength": 64, "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated: use section_id."},
    "layout": {"anyOf": [{"$ref": "#/components/schemas/BlockLayout"}, {"type": "null"}]},
    "kind": {"const": "text"},
    "text": {"type": "string", "maxLength": 16384}},
   "required": ["id", "title", "position", "kind", "text"]},
  {"type": "object", "additionalProperties": false, "properties": {
    "id": {"type": "string", "minLength": 1, "maxLength": 64},
    "title": {"type": "string", "maxLength": 64, "minLength": 1},
    "position": {"type": "integer"},
    "section_id": {"type": "string", "minLength": 1, "maxLength": 64, "description": "The section block on this page whose filter also applies."},
    "sectionId": {"type": "string", "minLength": 1, "maxLength": 64, "deprecated": true, "x-sunset": "2027-02-01", "description": "Deprecated: use section_id."},
    "layout": {"anyOf": [{"$ref": "#/components/schemas/BlockLayout"}, {"type": "null"}]},
    "kind": {"const": "filter_control"},
    "bindings": {"type": "array", "items": {"$ref": "#/components/schemas/InterfaceFilterBinding"}, "minItems": 1, "maxItems": 24},
    "filter": {"$ref": "#/components/schemas/FilterSpec"}},
   "required": ["id", "title", "position", "kind", "bindings", "filter"]},
  {"type": "object", "additionalProperties": false, "properties": {
    "id": {"type": "string", "minLength": 1, "maxLength": 64},
    "title": {"type": "string", "maxLength": 64, "minLength": 1},
    "position": {"type": "integer"},
    "layout": {"anyOf": [{"$ref": "#/components/schemas/BlockLayout"}, {"type": "null"}]},
    "kind": {"const": "section"},
    "description": {"type": "string", "maxLength": 280},
    "filter": {"$ref": "#/components/schemas/FilterSpec"}},
   "required": ["id", "title", "position", "kind"],
   "description": "A titled band; its filter applies to every block whose section_id names it."}]},
"InterfaceMutation": {"type": "object", "additionalProperties": false, "properties": {
  "data": {"$ref": "#/components/schemas/Interface"},
  "revision": {"type": "string", "minLength": 1, "maxLength": 96, "description": "Opaque revision. Send it as If-Match or expectedRevision for changes."},
  "commitId": {"type": "string"}},
  "required": ["data", "revision", "commitId"]},
"InterfacePage": {"type": "object", "additionalProperties": false, "properties": {
  "id": {"type": "string", "minLength": 1, "maxLength": 64},
  "name": {"type": "string", "minLength": 1, "maxLength": 64},
  "pageType": {"enum": ["dashboard", "record_explorer"]},
  "position": {"type": "integer"},
  "sourceTableId": {"anyOf": [{"type": "string", "minLength": 1, "maxLength": 64}, {"type": "null"}]},
  "sourceViewId": {"anyOf": [{"type": "string", "minLength": 1, "maxLength": 64}, {"type": "null"}]},
  "filter": {"anyOf": [{"$ref": "#/components/schemas/FilterSpec"}, {"type": "null"}]},
  "blocks": {"type": "array", "items": {"$ref": "#/components/schemas/InterfaceBlock"}, "maxItems": 24}},
  "required": ["id", "name", "pageType", "position", "blocks"]},
"InterfaceResponse": {"type": "object", "additionalProperties": false, "properties": {
  "data": {"$ref": "#/components/schemas/Interface"},
  "revision": {"type": "string", "minLength": 1, "maxLength": 96, "description": "Opaque revision. Send it as If-Match or expectedRevision for changes."}},
  "required": ["data", "revision"]},
"InterfaceUpdate": {"additionalProperties": false, "description": "At least one property; pages replace the whole definition.", "properties": {
  "name": {"description": "1 to 64 characters; no control characters.", "maxLength": 64, "minLength": 1, "type": "string"},
  "pages": {"type": "array", "items": {"$ref": "#/components/schemas/InterfacePage"}, "maxItems": 8}},
  "required": [], "type": "object"},
"SortKey": {"type": "object", "additionalProperties": false, "properties": {
  "fieldId": {"type": "string", "minLength": 1, "maxLength": 64},
  "direction": {"enum": ["asc", "desc"]},
  "jsonPath": {"type": "string", "minLength": 1, "maxLength": 256}},
  "required": ["fieldId", "direction"]},
"SortSpec": {"type": "object", "additionalProperties": false, "properties": {
  "keys": {"type": "array", "items": {"$ref": "#/components/schemas/SortKey"}, "maxItems": 3}},
  "required": ["keys"], "description": "At most three distinct field IDs; nulls sort last and the API adds a deterministic unique record tie-breaker."},
"StoredAggregateSeries": {"additionalProperties": false, "properties": {
  "fieldId": {"pattern": "^[A-Za-z0-9_-]{1,64}$", "type": "string"},
  "jsonPath": {"description": "RFC 6901 JSON pointer; a group path may end in /- to unnest one array.", "type": ["string", "null"]},
  "limit": {"default": 6, "maximum": 1000, "minimum": 1, "type": ["integer", "null"]}},
  "required": ["fieldId"], "type": "object", "description": "Persisted local chart series budget. Network aggregate requests cap this at100."},
"StoredAggregateSpec": {"additionalProperties": false, "description": "Stored local aggregate query. When run over the network the server also applies its own result budget.", "properties": {
  "filter": {"anyOf": [{"$ref": "#/components/schemas/FilterSpec"}, {"type": "null"}]},
  "groupBy": {"anyOf": [{"$ref": "#/components/schemas/AggregateGroup"}, {"type": "null"}]},
  "limit": {"type": "integer", "minimum": 1, "maximum": 1000},
  "metrics": {"items": {"$ref": "#/components/schemas/AggregateMetric"}, "maxItems": 8, "minItems": 1, "type": "array"},
  "order": {"anyOf": [{"$ref": "#/components/schemas/AggregateOrder"}, {"type": "null"}]},
  "series": {"anyOf": [{"$ref": "#/components/schemas/StoredAggregateSeries"}, {"type": "null"}]},
  "source": {"$ref": "#/components/schemas/AggregateSource"}},
  "required": ["source", "metrics", "limit"], "type": "object"},
"StoredInterface": {"type": "object", "additionalProperties": false, "properties": {
  "id": {"type": "string", "minLength": 1, "maxLength": 64},
  "workspaceId": {"type": "string", "minLength": 1, "maxLength": 64},
  "tableId": {"anyOf": [{"type": "string", "minLength": 1, "maxLength": 64}, {"type": "null"}]},
  "containerId": {"anyOf": [{"type": "string", "minLength": 1, "maxLength": 64}, {"type": "null"}]},
  "name": {"type": "string", "minLength": 1, "maxLength": 64},
  "pages": {"type": "array", "items": {"$ref": "#/components/schemas/InterfacePage"}, "maxItems": 8}},
  "required": ["id", "workspaceId", "name", "pages"]},
"TableBlockSource": {"oneOf": [
  {"type": "object", "additionalProperties": false, "properties": {
    "tableId": {"type": "string", "minLength": 1, "maxLength": 64},
    "sourceViewId": {"type": "null"},
    "fieldIds": {"type": "array", "items": {"type": "string", "minLength": 1, "maxLength": 64}, "maxItems": 256, "uniqueItems": true},
    "filter": {"anyOf": [{"$ref": "#/components/schemas/FilterSpec"}, {"type": "null"}]},
    "sort": {"anyOf": [{"$ref": "#/components/schemas/SortSpec"}, {"type": "null"}]},
    "pageSize": {"type": "integer", "minimum": 1, "maximum": 200, "default": 50}},
   "required": ["tableId"]},
  {"type": "object", "additionalProperties": false, "properties": {
    "tableId": {"type": "string", "minLength": 1, "maxLength": 64},
    "sourceViewId": {"type": "string", "minLength": 1, "maxLength": 64},
    "fieldIds": {"type": "array", "items": {"type": "string", "minLength": 1, "maxLength": 64}, "maxItems": 256, "uniqueItems": true, "minItems": 1},
    "filter": {"type": "null"},
    "sort": {"type": "null"},
    "pageSize": {"type": "integer", "minimum": 1, "maximum": 200, "default": 50}},
   "required": ["tableId", "sourceViewId", "fieldIds"]}],
  "description": "A saved view supplies its current filters and sorts; provide the chosen field IDs. Inline sources may use all fields or an explicit list."},
"ValueFormat": {"oneOf": [
  {"type": "object", "additionalProperties": false, "properties": {"style": {"const": "number"}, "precision": {"anyOf": [{"type": "integer", "minimum": 0, "maximum": 20}, {"type": "null"}]}}, "required": ["style"]},
  {"type": "object", "additionalProperties": false, "properties": {"style": {"const": "percent"}, "precision": {"anyOf": [{"type": "integer", "minimum": 0, "maximum": 20}, {"type": "null"}]}}, "required": ["style"]},
  {"type": "object", "additionalProperties": false, "properties": {"style": {"const": "currency"}, "currency": {"type": "string", "pattern": "^[A-Z]{3}$"}, "precision": {"anyOf": [{"type": "integer", "minimum": 0, "maximum": 20}, {"type": "null"}]}}, "required": ["style", "currency"]},
  {"type": "object", "additionalProperties": false, "properties": {"style": {"const": "duration_ms"}}, "required": ["style"]}]}
})json";
}

}  // namespace zevadev::contract::schema_detail
