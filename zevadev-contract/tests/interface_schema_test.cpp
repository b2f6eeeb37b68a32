// The dashboard JSON Schema: the component table's orders, the self-contained documents, the
// add-block derivation, and verdicts of a 2020-12 validator (ajv under Node) on instances.

#include "zevadev/contract/interface_schema.hpp"

#include "zevadev/contract/interface.hpp"
#include "zevadev/query/interface_json.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::contract {
namespace {

namespace json = platform::json;

// The expectation is not fatal, so a malformed literal is reported with its text and the test
// continues with a default value.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : json::Value{};
}

// Joins the keys with commas in stored order, so comparing the result checks order as well as
// presence: {"a":1,"b":2} gives "a,b". An empty object gives an empty string, which is how a
// component without references is expected to look in its "$defs".
std::string keys_of(const json::Value& object) {
    std::string out;
    for (const auto& m : object.members()) out += (out.empty() ? "" : ",") + m.key;
    return out;
}

// The same joining for an array of strings, used on "required" lists, where the order is compared
// too.
std::string strings_of(const json::Value& array) {
    std::string out;
    for (const auto& v : array.items()) out += (out.empty() ? "" : ",") + v.as_string();
    return out;
}

// The count is in units, not bytes: repeating "é" 64 times gives 64 characters in 128 bytes. The
// length cases rely on this to show that limits count characters.
std::string repeated(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// Only adds the quotes and escapes nothing, so the argument must not contain quotes, backslashes
// or control characters.
std::string json_text(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Verdicts of the validator for (document, instance) pairs; a null instance checks only that
// the document is a valid schema whose references resolve. Node and ajv are part of the build
// machine (the install script puts ajv beside the icons); without them the test fails.
std::vector<std::string> judge(const std::vector<std::pair<json::Value, json::Value>>& pairs) {
    // All pairs go into one array of two-element arrays, so a single Node process judges the whole
    // batch. Callers find a verdict by position, therefore the order here must stay the order of
    // the argument.
    json::Value input = json::Value::array();
    for (const auto& [doc, instance] : pairs) {
        json::Value pair = json::Value::array();
        pair.push_back(doc);
        pair.push_back(instance);
        input.push_back(std::move(pair));
    }
    // Declared before the process is started and alive until the function returns, so the
    // directory and its file exist as long as Node may read them.
    testing::TempDir dir;
    const auto path = dir.path() / "pairs.json";
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before the command runs. A named stream would still be open then and could
    // hold back unwritten data.
    std::ofstream(path, std::ios::binary) << json::to_compact(input);
    // The quotes keep paths with spaces in one shell argument. Standard error is merged into the
    // output so that a Node failure can be shown in the test message; as a consequence, any extra
    // line Node prints changes the line count checked below.
    const std::string command = "node '" ZEVADEV_TEST_DATA_DIR "/schema_oracle.js' '" ZEVADEV_AJV_DIR
                                "' '" + path.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    if (pipe) {
        // Chunks can end in the middle of a line, so the output is collected whole first and split
        // afterwards.
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        // Closing the pipe waits for the process and yields its exit status, so a script that
        // stops with an error is reported together with everything it printed.
        EXPECT_EQ(pclose(pipe), 0) << "the schema oracle failed (node with ajv): " << out;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // One verdict per line. A final newline adds no empty entry: "valid\ninvalid\n" is cut at 0
    // and 6, then start becomes 14, the size of the text, and the loop ends. A last line without a
    // newline is still taken, because substr clamps the oversized length to the rest.
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_EQ(lines.size(), pairs.size()) << out;
    // The count check above does not stop the test, so the list is brought to the expected length
    // to keep the callers' indexing within bounds. Missing verdicts become empty strings, which
    // equal neither "valid" nor "invalid" and so fail their own cases.
    lines.resize(pairs.size());
    return lines;
}

// The order is part of the expectation: the table is compared with this list position by position.
// The list also drives the check that runs over every component's document, so a new component
// must be entered here at its place in the table.
constexpr const char* kNames[] = {
    "AggregateGroup", "AggregateMetric", "AggregateExpression", "AggregateOrder",
    "AggregateSeries", "AggregateSource", "AggregateSpec", "BlockDisplay", "BlockLayout",
    "BlockSeries", "FilterCondition", "FilterGroup", "FilterSpec", "FilterValue", "Interface",
    "InterfaceBlock", "InterfaceBlockMove", "InterfaceBlockWrite", "InterfaceCreate",
    "InterfaceFilterBinding", "InterfaceKnownBlock", "InterfaceMutation", "InterfacePage",
    "InterfaceResponse", "InterfaceUpdate", "SortKey", "SortSpec", "StoredAggregateSeries",
    "StoredAggregateSpec", "StoredInterface", "TableBlockSource", "ValueFormat"};

// Every "$ref" inside v.
void refs_in(const json::Value& v, std::vector<std::string>& out) {
    // Depth first, an object's own reference before those beneath it. Repeated targets are kept,
    // so the size of the result counts occurrences and not distinct names. A "$ref" that is not a
    // string is passed over, and the walk goes on into the members beside a reference.
    if (v.is_array()) {
        for (const auto& item : v.items()) refs_in(item, out);
    } else if (v.is_object()) {
        if (const json::Value* ref = v.find("$ref"); ref && ref->is_string())
            out.push_back(ref->as_string());
        for (const auto& m : v.members()) refs_in(m.value, out);
    }
}

TEST(InterfaceSchema, ComponentTableOrders) {
    struct Case {
        const char* name;
        const char* members;     // the component's own members in order
        const char* properties;  // its properties; per variant, "|"-separated, for a oneOf
    };
    // Both lists are compared literally, order included, which is why some rows start with "type"
    // and others with "additionalProperties" or "description". In the third column a "|" starts
    // the next oneOf variant; FilterValue has ten of them. A variant without properties of its own
    // appears as "$ref", as in the first half of InterfaceBlock.
    const Case cases[] = {
        {"AggregateGroup", "additionalProperties,properties,required,type",
         "fieldId,jsonPath,timeBucket,foundBy"},
        {"AggregateMetric", "oneOf",
         "operation,fieldId,jsonPath,label,expression|operation,fieldId,jsonPath,label,expression"},
        {"AggregateExpression", "description,oneOf",
         "kind,value|kind,operation,fieldId,jsonPath|kind,operator,left,right"},
        {"AggregateOrder", "oneOf", "by,direction,metricIndex|by,direction,metricIndex"},
        {"AggregateSeries", "additionalProperties,properties,required,type",
         "fieldId,jsonPath,limit"},
        {"AggregateSource", "additionalProperties,properties,required,type", "kind,tableId"},
        {"AggregateSpec", "additionalProperties,description,properties,required,type",
         "filter,groupBy,limit,metrics,order,series,source"},
        {"BlockDisplay", "type,additionalProperties,properties,required",
         "chartKind,title,groupLabel,series,hideLegend,colorStyle"},
        {"BlockLayout", "type,additionalProperties,properties,required",
         "column,row,width,height,new_row,newRow"},
        {"BlockSeries", "type,additionalProperties,properties,required", "label,format,paletteSlot"},
        {"FilterCondition", "type,additionalProperties,properties,required",
         "fieldId,operator,value,jsonPath"},
        {"FilterGroup", "type,additionalProperties,properties,required", "combinator,items,groups"},
        {"FilterSpec", "type,additionalProperties,properties,required,description", "root"},
        {"FilterValue", "oneOf",
         "kind,value|kind,value|kind,value|kind,values|kind,start,end|kind,values|kind|kind,value|"
         "kind,start,end|kind,value"},
        {"Interface", "additionalProperties,properties,required,type",
         "blockErrors,id,name,pages,tableId,updatedAt"},
        {"InterfaceBlock", "oneOf", "$ref|id,title,position"},
        {"InterfaceBlockMove", "type,additionalProperties,properties,required", "position"},
        {"InterfaceBlockWrite", "type,additionalProperties,properties,required", "block"},
        {"InterfaceCreate", "additionalProperties,description,properties,required,type",
         "name,pages,tableId"},
        {"InterfaceFilterBinding", "type,additionalProperties,properties,required",
         "blockId,tableId"},
        {"InterfaceKnownBlock", "oneOf",
         "id,title,query,position,section_id,sectionId,layout,display,use_page_filter,"
         "usePageFilter,kind|id,title,position,section_id,sectionId,layout,use_page_filter,"
         "usePageFilter,kind,source|id,title,position,section_id,sectionId,layout,kind,text|id,"
         "title,position,section_id,sectionId,layout,kind,bindings,filter|id,title,position,"
         "layout,kind,description,filter"},
        {"InterfaceMutation", "type,additionalProperties,properties,required",
         "data,revision,commitId"},
        {"InterfacePage", "type,additionalProperties,properties,required",
         "id,name,pageType,position,sourceTableId,sourceViewId,filter,blocks"},
        {"InterfaceResponse", "type,additionalProperties,properties,required", "data,revision"},
        {"InterfaceUpdate", "additionalProperties,description,properties,required,type",
         "name,pages"},
        {"SortKey", "type,additionalProperties,properties,required", "fieldId,direction,jsonPath"},
        {"SortSpec", "type,additionalProperties,properties,required,description", "keys"},
        {"StoredAggregateSeries", "additionalProperties,properties,required,type,description",
         "fieldId,jsonPath,limit"},
        {"StoredAggregateSpec", "additionalProperties,description,properties,required,type",
         "filter,groupBy,limit,metrics,order,series,source"},
        {"StoredInterface", "type,additionalProperties,properties,required",
         "id,workspaceId,tableId,containerId,name,pages"},
        {"TableBlockSource", "oneOf,description",
         "tableId,sourceViewId,fieldIds,filter,sort,pageSize|"
         "tableId,sourceViewId,fieldIds,filter,sort,pageSize"},
        {"ValueFormat", "oneOf", "style,precision|style,precision|style,currency,precision|style"},
    };
    const json::Value table = build_interface_schema();
    // Fatal on purpose: the loop below indexes kNames with the table's positions and would run
    // past its end if the table were longer.
    ASSERT_EQ(table.size(), std::size(kNames));
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table.members()[i].key, kNames[i]);
    // A name added to kNames without a row in the case table makes the counts differ, so no new
    // component slips through without its member lists.
    ASSERT_EQ(std::size(cases), std::size(kNames));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value* schema = table.find(c.name);
        ASSERT_NE(schema, nullptr);
        EXPECT_EQ(keys_of(*schema), c.members);
        std::string properties;
        // A component either has properties at its top level or is a oneOf of variants. The else
        // branch depends on this and uses oneOf without testing for it.
        if (const json::Value* p = schema->find("properties")) {
            properties = keys_of(*p);
        } else {
            for (const auto& variant : schema->find("oneOf")->items()) {
                // The separator is added only once something has been collected, so this works as
                // long as the first variant yields some text. For InterfaceBlock the steps are
                // "$ref", then "$ref|", then "$ref|id,title,position".
                if (!properties.empty()) properties += "|";
                const json::Value* p = variant.find("properties");
                properties += p ? keys_of(*p) : "$ref";
            }
        }
        EXPECT_EQ(properties, c.properties);
    }

    // Every reference of the table names a component; 46 in all.
    std::vector<std::string> refs;
    refs_in(table, refs);
    // Counts occurrences, repeated targets included, so adding or removing a single reference in
    // any component means adjusting this number.
    EXPECT_EQ(refs.size(), 46u);
    for (const auto& r : refs) {
        // The prefix is 21 characters long, which is the offset used below to cut out the bare
        // component name. The check is fatal because substr throws when the text is shorter than
        // the offset.
        ASSERT_TRUE(r.starts_with("#/components/schemas/")) << r;
        EXPECT_NE(table.find(r.substr(21)), nullptr) << r;
    }
    // Exact number texts of the expression bounds, and a fresh copy on every build.
    const json::Value& value = *table.find("AggregateExpression")
                                    ->find("oneOf")->items()[0].find("properties")->find("value");
    // The number's text is compared, not its double value, so a bound spelled differently would
    // fail even if it parsed to the same double.
    EXPECT_EQ(value.find("minimum")->number_text(), "-1.7976931348623157e+308");
    EXPECT_EQ(value.find("maximum")->number_text(), "1.7976931348623157e+308");
    // They are the finite double bounds as the JSON value writes doubles.
    EXPECT_EQ(json::double_text(std::numeric_limits<double>::max()), "1.7976931348623157e+308");
    // lowest() is the most negative finite double; min() would be the smallest positive normal one
    // and the wrong bound here.
    EXPECT_EQ(json::double_text(std::numeric_limits<double>::lowest()), "-1.7976931348623157e+308");
    // Overwrites one component in a separate build and then builds again. If the builder handed
    // out shared state, the null would show up in the third result and the comparison with the
    // first table would fail.
    json::Value changed = build_interface_schema();
    changed.members()[0].value = json::Value::null();
    EXPECT_EQ(build_interface_schema(), table);
}

TEST(InterfaceSchema, ComponentDocuments) {
    struct Case {
        const char* name;
        const char* defs;  // the "$defs" names in order
    };
    // The expected orders fit a walk that always takes the alphabetically smallest name still
    // pending. For FilterGroup, the condition and the group itself are pending first; taking
    // FilterCondition adds FilterValue, then FilterGroup and FilterValue follow. A component is
    // listed in its own "$defs" only when it can be reached from itself, as FilterGroup and
    // AggregateExpression can and AggregateSpec cannot. Without references the member is still
    // there, but empty.
    const Case cases[] = {
        {"InterfaceBlockMove", ""},
        {"AggregateExpression", "AggregateExpression"},
        {"FilterGroup", "FilterCondition,FilterGroup,FilterValue"},
        {"AggregateSpec",
         "AggregateGroup,AggregateMetric,AggregateExpression,AggregateOrder,AggregateSeries,"
         "AggregateSource,FilterSpec,FilterGroup,FilterCondition,FilterValue"},
        {"StoredInterface",
         "InterfacePage,FilterSpec,FilterGroup,FilterCondition,FilterValue,InterfaceBlock,"
         "InterfaceKnownBlock,BlockDisplay,BlockLayout,BlockSeries,InterfaceFilterBinding,"
         "StoredAggregateSpec,AggregateGroup,AggregateMetric,AggregateExpression,AggregateOrder,"
         "AggregateSource,StoredAggregateSeries,TableBlockSource,SortSpec,SortKey,ValueFormat"},
        {"InterfaceUpdate",
         "InterfacePage,FilterSpec,FilterGroup,FilterCondition,FilterValue,InterfaceBlock,"
         "InterfaceKnownBlock,BlockDisplay,BlockLayout,BlockSeries,InterfaceFilterBinding,"
         "StoredAggregateSpec,AggregateGroup,AggregateMetric,AggregateExpression,AggregateOrder,"
         "AggregateSource,StoredAggregateSeries,TableBlockSource,SortSpec,SortKey,ValueFormat"},
        {"InterfaceKnownBlock",
         "BlockDisplay,BlockLayout,BlockSeries,FilterSpec,FilterGroup,FilterCondition,FilterValue,"
         "InterfaceFilterBinding,StoredAggregateSpec,AggregateGroup,AggregateMetric,"
         "AggregateExpression,AggregateOrder,AggregateSource,StoredAggregateSeries,"
         "TableBlockSource,SortSpec,SortKey,ValueFormat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value doc = interface_component_schema(c.name);
        ASSERT_TRUE(doc.is_object());
        // The definitions must come last in the document, and they must be there even when empty.
        // The next line reads the last member on that assumption, so the check is fatal.
        ASSERT_EQ(doc.members().back().key, "$defs");
        EXPECT_EQ(keys_of(doc.members().back().value), c.defs);
    }
    // Only the oneOf is searched, which leaves out the copy inside "$defs". The two hits are the
    // left and right operands, and they point to that copy in "$defs" rather than to the
    // document's root.
    const json::Value expression = interface_component_schema("AggregateExpression");
    std::vector<std::string> own;
    refs_in(*expression.find("oneOf"), own);
    EXPECT_EQ(own, (std::vector<std::string>{"#/$defs/AggregateExpression",
                                             "#/$defs/AggregateExpression"}));

    // Lookup is by exact name: other case, a trailing space or a whole reference path finds
    // nothing. The answer is then a schema that rejects every instance, since "not" with an empty
    // schema can never hold; an empty object would accept everything instead.
    for (const char* name : {"interface", "", "InterfacePage ", "#/components/schemas/Interface"})
        EXPECT_EQ(json::to_compact(interface_component_schema(name)), R"({"not":{}})") << name;

    // Every document stands alone: its references all point into its own "$defs", which hold
    // no "$defs" of their own; the component is the document minus "$defs".
    const json::Value table = build_interface_schema();
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        json::Value doc = interface_component_schema(name);
        ASSERT_TRUE(doc.is_object());
        // Removes the member from the document and hands it over, so what stays behind is the bare
        // component. The references of both halves are then searched separately, and the remainder
        // can be compared with the table at the end of the loop.
        auto defs = doc.take_member("$defs");
        ASSERT_TRUE(defs.has_value());
        std::vector<std::string> refs;
        refs_in(doc, refs);
        refs_in(defs->value, refs);
        // The prefix has 8 characters, so substr(8) leaves the bare name. Looking it up in the
        // removed definitions proves that the document needs nothing from outside itself.
        for (const auto& r : refs) {
            ASSERT_TRUE(r.starts_with("#/$defs/")) << r;
            EXPECT_NE(defs->value.find(r.substr(8)), nullptr) << r;
        }
        for (const auto& m : defs->value.members()) EXPECT_EQ(m.value.find("$defs"), nullptr);
        for (const char* key : {"$schema", "$id", "title", "components", "schemas"})
            EXPECT_EQ(doc.find(key), nullptr) << key;
        // The table's references still use the components path while the document's use "$defs",
        // so a copy of the component is rewritten before the two are compared for equality.
        json::Value component = *table.find(name);
        rewrite_component_refs(component);
        EXPECT_EQ(doc, component);
    }
}

TEST(InterfaceSchema, ReferenceWalks) {
    // Mixes real component references with near misses: a path with an empty name, one already
    // pointing into "$defs" that has another reference nested beside it, a number instead of a
    // string, and a path that says "schema" instead of "schemas".
    const json::Value v = parsed(
        R"({"a":[{"$ref":"#/components/schemas/B"},{"$ref":"#/components/schemas/"}],)"
        R"("b":{"$ref":"#/$defs/C","x":{"$ref":"#/components/schemas/A"}},"c":{"$ref":7},)"
        R"("d":{"$ref":"#/components/schema/D"}})");
    // Starts with "A" already in the set to show that the call adds to it and does not clear it.
    // "A" is found again below "b" and stays there once. The path with nothing after its last
    // slash contributes the empty name.
    std::set<std::string> pending{"A"};
    collect_component_refs(v, pending);
    EXPECT_EQ(pending, (std::set<std::string>{"", "A", "B"}));
    // Works on a copy, as the rewriting happens in place. The two walks differ on the empty name:
    // it is collected above, but its reference is left as it was here. The other near misses are
    // unchanged too.
    json::Value rewritten = v;
    rewrite_component_refs(rewritten);
    EXPECT_EQ(json::to_compact(rewritten),
              R"({"a":[{"$ref":"#/$defs/B"},{"$ref":"#/components/schemas/"}],)"
              R"("b":{"$ref":"#/$defs/C","x":{"$ref":"#/$defs/A"}},"c":{"$ref":7},)"
              R"("d":{"$ref":"#/components/schema/D"}})");
}

TEST(InterfaceSchema, AddBlockInput) {
    // The variants below are references into this document, so it must stay alive for the whole
    // test.
    const json::Value doc = add_block_input_schema();
    const auto& variants = doc.find("oneOf")->items();
    ASSERT_EQ(variants.size(), 5u);
    struct Case {
        const char* members;
        const char* properties;
        const char* required;
    };
    // The rows are the five known-block variants without id and position, with size and the two
    // spellings of after_block_id appended. A removed property's place is taken by the last one,
    // which explains the odd orders: in the chart variant kind moves into id's place, then
    // usePageFilter into position's. The required lists keep their order. The chart variant does
    // not require kind, so it may be omitted there.
    const Case cases[] = {
        {"type,additionalProperties,properties,required,description",
         "kind,title,query,usePageFilter,section_id,sectionId,layout,display,use_page_filter,size,"
         "after_block_id,afterBlockId",
         "title,query"},
        {"type,additionalProperties,properties,required",
         "source,title,kind,section_id,sectionId,layout,use_page_filter,usePageFilter,size,"
         "after_block_id,afterBlockId",
         "title,kind,source"},
        {"type,additionalProperties,properties,required",
         "text,title,kind,section_id,sectionId,layout,size,after_block_id,afterBlockId",
         "title,kind,text"},
        {"type,additionalProperties,properties,required",
         "filter,title,bindings,section_id,sectionId,layout,kind,size,after_block_id,afterBlockId",
         "title,kind,bindings,filter"},
        {"type,additionalProperties,properties,required,description",
         "filter,title,description,layout,kind,size,after_block_id,afterBlockId", "title,kind"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys_of(variants[i]), cases[i].members);
        const json::Value& properties = *variants[i].find("properties");
        EXPECT_EQ(keys_of(properties), cases[i].properties);
        EXPECT_EQ(strings_of(*variants[i].find("required")), cases[i].required);
        // All five variants get the same small inline layout in place of the stored one: a start
        // column x and a width w from 1 to 12, both required. A row cannot be given here, because
        // additional properties are refused.
        EXPECT_EQ(json::to_compact(*properties.find("layout")),
                  R"({"type":"object","additionalProperties":false,"properties":{"x":{"type":)"
                  R"("integer","minimum":1,"maximum":12},"w":{"type":"integer","minimum":1,)"
                  R"("maximum":12}},"required":["x","w"]})");
        EXPECT_EQ(json::to_compact(*properties.find("size")),
                  R"({"enum":["small","medium","large","full"]})");
        // The camelCase spelling is still accepted but marked as deprecated in favour of
        // after_block_id.
        EXPECT_EQ(json::to_compact(*properties.find("afterBlockId")),
                  R"({"type":"string","minLength":1,"maxLength":64,"deprecated":true,)"
                  R"("description":"Deprecated: use after_block_id."})");
    }
    // The "$defs" stay as the lookup made them, BlockLayout included.
    EXPECT_EQ(*doc.find("$defs"), *interface_component_schema("InterfaceKnownBlock").find("$defs"));
}

// The helpers below build instances as JSON text. Those that take a count let a case sit exactly
// on a limit or one past it, so that a pair of cases fixes the limit from both sides.
TEST(InterfaceSchema, ValidatorVerdicts) {
    const std::string agg = R"({"kind":"table","tableId":"t1"})";
    const std::string count = R"({"operation":"count","label":"n"})";
    // The extra text goes in after the metrics and must bring its own leading comma. With an empty
    // argument the limit is absent, which AggregateSpec accepts and StoredAggregateSpec rejects.
    auto spec = [&](std::string extra) {
        return R"({"source":)" + agg + R"(,"metrics":[)" + count + "]" + extra + "}";
    };
    // Always carries a limit, so the stored specification can fail only because of the number of
    // metrics: 0 and 9 are rejected, 8 passes.
    auto metrics = [&](int n) {
        std::string out = R"({"source":)" + agg + R"(,"limit":5,"metrics":[)";
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + count;
        return out + "]}";
    };
    // A complete group with n identical conditions. Repetition is allowed, so only the count
    // matters: 20 pass and 21 do not. The limit holds for one group at a time, since a parent with
    // two groups of 15 is valid although it holds 30 conditions.
    auto conditions = [](int n) {
        std::string out = R"({"combinator":"and","items":[)";
        for (int i = 0; i < n; ++i)
            out += std::string(i ? "," : "") +
                   R"({"fieldId":"f","operator":"is","value":{"kind":"none"}})";
        return out + "]}";
    };
    // The innermost level is a group with one condition, and the loop starts at 1 to count it:
    // four levels are three wrappers around it. The wrappers have empty items, which the schema
    // permits as long as the member is present.
    auto deep_group = [&](int levels) {
        std::string out = conditions(1);
        for (int i = 1; i < levels; ++i)
            out = R"({"combinator":"or","items":[],"groups":[)" + out + "]}";
        return out;
    };
    // A bar display with n equal series; 0 and 8 pass, 9 does not.
    auto series = [](int n) {
        std::string out = R"({"chartKind":"bar","series":[)";
        for (int i = 0; i < n; ++i)
            out += std::string(i ? "," : "") + R"({"label":"s","format":{"style":"number"}})";
        return out + "]}";
    };
    // Only the inner list without brackets: 3 gives 0,1,2. The caller places it between the
    // brackets.
    auto numbers = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + std::to_string(i);
        return out;
    };
    // The texts are all different because fieldIds refuses duplicates. With repeated names the
    // case of 257 entries would be rejected for the wrong reason and would say nothing about the
    // length limit.
    auto texts = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\"";
        return out;
    };
    // Each step makes the previous expression the left operand of a new one, so the argument is
    // the number of binary nodes and 0 leaves a lone aggregate. The schema refers to itself for
    // operands and sets no depth limit that nine levels would reach.
    auto binary = [](int depth) {
        std::string out = R"({"kind":"aggregate","operation":"sum","fieldId":"f"})";
        for (int i = 0; i < depth; ++i)
            out = R"({"kind":"binary","operator":"add","left":)" + out +
                  R"(,"right":{"kind":"aggregate","operation":"count"}})";
        return out;
    };
    // One character more than the 64 that ids, labels and similar texts may have in these cases.
    const std::string a65 = json_text(repeated("a", 65));
    // The negative position is deliberate: a position has to be an integer but not a positive one.
    const std::string page = R"({"id":"p","name":"P","pageType":"dashboard","position":-3,"blocks":[]})";
    // The copies share one id, and eight of them are still valid. Uniqueness of page ids is
    // therefore not something this schema checks; only the ninth page is too many.
    auto pages = [&](int n) {
        std::string out = "[";
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + page;
        return out + "]";
    };
    // Returns a whole page and not just its block list, so the result is used directly as an
    // InterfacePage instance. The block ids repeat here as well, and the limit being tested is 24.
    auto blocks = [](int n) {
        std::string out = R"({"id":"p","name":"P","pageType":"dashboard","position":0,"blocks":[)";
        for (int i = 0; i < n; ++i)
            out += std::string(i ? "," : "") +
                   R"({"kind":"text","id":"b","title":"T","position":0,"text":""})";
        return out + "]}";
    };
    // tableId is null but present. The member is required even though it may be null, which the
    // case without it shows. An empty name is accepted here, while InterfaceUpdate refuses one.
    const std::string iface =
        R"({"id":"if_1","tableId":null,"name":"","pages":[],"updatedAt":"x","blockErrors":[]})";
    struct Case {
        const char* component;
        // Kept as JSON text and parsed only when the pairs are built, so a failing case can be
        // printed as it was written.
        std::string instance;
        bool valid;
    };
    // Many cases come in pairs around a limit. Some verdicts look surprising: 2024-02-30 passes
    // because only the shape of a date is checked, and a number range may run from 9 to 1. The
    // number -1e309 lies below the smallest finite double and fails, while that bound itself
    // passes. The unknown kind "map" is accepted as an InterfaceBlock but not inside an
    // InterfaceBlockWrite.
    const std::vector<Case> cases = {
        // interfaces, pages and mutations
        {"Interface", iface, true},
        {"Interface", R"({"id":"if 1","tableId":"t","name":"","pages":[],"updatedAt":"x","blockErrors":[]})", false},
        {"Interface", R"({"id":"if_1","name":"","pages":[],"updatedAt":"x","blockErrors":[]})", false},
        {"Interface", R"({"id":"if_1","tableId":null,"name":"","pages":[],"updatedAt":"x","blockErrors":[{"blockId":"b","other":1}]})", false},
        {"InterfaceCreate", "{}", true},
        {"InterfaceUpdate", "{}", true},
        {"InterfaceUpdate", R"({"name":""})", false},
        {"InterfaceUpdate", R"({"extra":1})", false},
        {"InterfaceCreate", R"({"tableId":"t.1"})", false},
        {"InterfaceCreate", R"({"pages":)" + pages(9) + "}", false},
        {"InterfaceCreate", R"({"pages":)" + pages(8) + "}", true},
        {"StoredInterface", R"({"id":"i","workspaceId":"w","name":"N","pages":[],"tableId":null,"containerId":null})", true},
        {"StoredInterface", R"({"id":"i.1","workspaceId":"w","name":"N","pages":[]})", true},
        {"StoredInterface", R"({"id":"i","name":"N","pages":[]})", false},
        {"InterfacePage", page, true},
        {"InterfacePage", blocks(24), true},
        {"InterfacePage", blocks(25), false},
        {"InterfacePage", R"({"id":"p","name":"P","pageType":"report","position":0,"blocks":[]})", false},
        {"InterfacePage", R"({"id":"p","name":"P","pageType":"record_explorer","position":0,"blocks":[],"filter":null,"sourceTableId":null})", true},
        {"InterfaceResponse", R"({"data":)" + iface + R"(,"revision":)" + json_text(repeated("r", 96)) + "}", true},
        {"InterfaceResponse", R"({"data":)" + iface + R"(,"revision":)" + json_text(repeated("r", 97)) + "}", false},
        {"InterfaceMutation", R"({"data":)" + iface + R"(,"revision":"","commitId":"c"})", false},
        {"InterfaceMutation", R"({"data":)" + iface + R"(,"revision":"r","commitId":""})", true},
        // blocks and bindings
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"query":)" + metrics(1) + "}", true},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"text","text":"x","use_page_filter":false})", false},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"section","sectionId":"s"})", false},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"section","description":")" + repeated("d", 280) + R"("})", true},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"section","description":")" + repeated("d", 281) + R"("})", false},
        {"InterfaceKnownBlock", R"({"id":"b","title":"","position":0,"kind":"text","text":""})", false},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"text","text":")" + repeated("x", 16385) + R"("})", false},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"filter_control","bindings":[],"filter":{"root":{"combinator":"and","items":[]}}})", false},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"filter_control","bindings":[{"blockId":"b2","tableId":"t"}]})", false},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"filter_control","bindings":[{"blockId":"b2","tableId":"t"}],"filter":{"root":{"combinator":"and","items":[]}}})", true},
        {"InterfaceKnownBlock", R"({"id":"b","title":"T","position":0,"kind":"table","source":{"tableId":"t"},"usePageFilter":true,"section_id":"s"})", true},
        {"InterfaceBlock", R"({"id":"b","title":"T","position":0,"kind":"map","zoom":3})", true},
        {"InterfaceBlock", R"({"id":"b","title":"T","position":0,"kind":"text","text":"x"})", true},
        {"InterfaceBlock", R"({"id":"b","title":"T","kind":"map"})", false},
        {"InterfaceBlockWrite", R"({"block":{"id":"b","title":"T","position":0,"kind":"map"}})", false},
        {"InterfaceBlockWrite", R"({"block":{"id":"b","title":"T","position":0,"kind":"text","text":""}})", true},
        {"InterfaceBlockMove", R"({"position":-5})", true},
        {"InterfaceBlockMove", R"({"position":1.5})", false},
        {"InterfaceFilterBinding", R"({"blockId":"b","tableId":"t"})", true},
        {"InterfaceFilterBinding", R"({"block_id":"b","table_id":"t"})", false},
        // display, series, formats, layout, table source
        {"BlockDisplay", R"({"chartKind":"donut","series":[]})", false},
        {"BlockDisplay", R"({"chartKind":"BAR","series":[]})", false},
        {"BlockDisplay", series(0), true},
        {"BlockDisplay", series(8), true},
        {"BlockDisplay", series(9), false},
        {"BlockDisplay", R"({"chartKind":"kpi","series":[],"title":"","groupLabel":null})", true},
        {"BlockDisplay", R"({"chartKind":"kpi","series":[],"title":)" + json_text(repeated("é", 64)) + "}", true},
        {"BlockDisplay", R"({"chartKind":"kpi","series":[],"groupLabel":)" + a65 + "}", false},
        {"BlockDisplay", R"({"chartKind":"kpi","series":[],"colorStyle":"purples"})", false},
        {"BlockSeries", R"({"label":"","format":{"style":"number"}})", false},
        {"BlockSeries", R"({"label":)" + a65 + R"(,"format":{"style":"number"}})", false},
        {"BlockSeries", R"({"label":"s","format":{"style":"number"},"paletteSlot":4})", true},
        {"BlockSeries", R"({"label":"s","format":{"style":"number"},"paletteSlot":null})", true},
        {"BlockSeries", R"({"label":"s","format":{"style":"number"},"paletteSlot":5})", false},
        {"BlockSeries", R"({"label":"s","format":{"style":"number"},"paletteSlot":-1})", false},
        {"BlockSeries", R"({"label":"s"})", false},
        {"BlockSeries", R"({"label":"s","format":{"style":"number"},"axis":"left"})", false},
        {"ValueFormat", R"({"style":"currency"})", false},
        {"ValueFormat", R"({"style":"currency","currency":"eur"})", false},
        {"ValueFormat", R"({"style":"currency","currency":"EURO"})", false},
        {"ValueFormat", R"({"style":"currency","currency":"EUR","precision":20})", true},
        {"ValueFormat", R"({"style":"percent","precision":21})", false},
        {"ValueFormat", R"({"style":"number","precision":null})", true},
        {"ValueFormat", R"({"style":"duration_ms","precision":null})", false},
        {"ValueFormat", R"({"style":"date"})", false},
        {"BlockLayout", R"({"column":12,"row":1000,"width":12})", true},
        {"BlockLayout", R"({"column":0,"row":1,"width":1})", false},
        {"BlockLayout", R"({"column":13,"row":1,"width":1})", false},
        {"BlockLayout", R"({"column":1,"row":1,"width":1,"height":9})", false},
        {"BlockLayout", R"({"column":1,"width":1})", false},
        {"BlockLayout", R"({"column":1,"row":1,"width":1,"new_row":true,"newRow":false})", true},
        {"TableBlockSource", R"({"tableId":"t"})", true},
        {"TableBlockSource", R"({"tableId":""})", false},
        {"TableBlockSource", R"({"tableId":"t","fieldIds":[],"sourceViewId":null})", true},
        {"TableBlockSource", R"({"tableId":"t","sourceViewId":"v","fieldIds":[]})", false},
        {"TableBlockSource", R"({"tableId":"t","fieldIds":["a","a"]})", false},
        {"TableBlockSource", R"({"tableId":"t","sourceViewId":"v","fieldIds":["a","a"]})", false},
        {"TableBlockSource", R"({"tableId":"t","fieldIds":[)" + texts(257) + "]}", false},
        {"TableBlockSource", R"({"tableId":"t","fieldIds":[)" + texts(256) + "]}", true},
        {"TableBlockSource", R"({"tableId":"t","sourceViewId":"v","fieldIds":["a"],"filter":{"root":{"combinator":"and","items":[]}}})", false},
        {"TableBlockSource", R"({"tableId":"t","sourceViewId":"v","fieldIds":["a"],"sort":{"keys":[]}})", false},
        {"TableBlockSource", R"({"tableId":"t","sourceViewId":"v","fieldIds":["a"],"filter":null})", true},
        {"TableBlockSource", R"({"tableId":"t","sourceViewId":"v"})", false},
        {"TableBlockSource", R"({"tableId":"t","pageSize":0})", false},
        {"TableBlockSource", R"({"tableId":"t","pageSize":201})", false},
        {"TableBlockSource", R"({"tableId":"t","pageSize":200})", true},
        // aggregate specifications and series
        {"AggregateSpec", spec(""), true},
        {"StoredAggregateSpec", spec(""), false},
        {"AggregateSpec", spec(R"(,"limit":100)"), true},
        {"AggregateSpec", spec(R"(,"limit":101)"), false},
        {"AggregateSpec", spec(R"(,"limit":0)"), false},
        {"AggregateSpec", spec(R"(,"limit":null)"), false},
        {"StoredAggregateSpec", spec(R"(,"limit":1000)"), true},
        {"StoredAggregateSpec", spec(R"(,"limit":1001)"), false},
        {"StoredAggregateSpec", metrics(0), false},
        {"StoredAggregateSpec", metrics(8), true},
        {"StoredAggregateSpec", metrics(9), false},
        {"AggregateSpec", spec(R"(,"series":null)"), true},
        {"AggregateSpec", spec(R"(,"series":{"fieldId":"f","limit":101})"), false},
        {"StoredAggregateSpec", spec(R"(,"limit":5,"series":{"fieldId":"f","limit":101})"), true},
        {"StoredAggregateSpec", spec(R"(,"limit":5,"series":{"fieldId":"f","limit":null})"), true},
        {"AggregateSpec", R"({"source":null,"metrics":[)" + count + "]}", false},
        {"AggregateSource", R"({"kind":"view","tableId":"t"})", false},
        {"AggregateSource", R"({"kind":"table","tableId":)" + a65 + "}", false},
        {"AggregateSource", R"({"kind":"table","tableId":"t.1"})", false},
        {"AggregateSeries", R"({"fieldId":"f","extra":1})", false},
        // metrics, expressions, groups and orders
        {"AggregateGroup", R"({"fieldId":"f"})", true},
        {"AggregateGroup", R"({"fieldId":""})", false},
        {"AggregateGroup", R"({"fieldId":"a b"})", false},
        {"AggregateGroup", R"({"timeBucket":"day"})", false},
        {"AggregateGroup", R"({"fieldId":"f","timeBucket":null})", true},
        {"AggregateGroup", R"({"fieldId":"f","timeBucket":"decade"})", false},
        {"AggregateGroup", R"({"fieldId":"f","foundBy":null})", false},
        {"AggregateMetric", count, true},
        {"AggregateMetric", R"({"operation":"count","label":""})", true},
        {"AggregateMetric", R"({"operation":"count"})", false},
        {"AggregateMetric", R"({"operation":"count","label":"n","expression":null})", true},
        {"AggregateMetric", R"({"operation":"count","label":"n","expression":{"kind":"number","value":1}})", false},
        {"AggregateMetric", R"({"operation":"calculated","label":"n","expression":{"kind":"number","value":1}})", true},
        {"AggregateMetric", R"({"operation":"calculated","label":"n"})", false},
        {"AggregateMetric", R"({"operation":"calculated","label":"n","fieldId":"f","expression":{"kind":"number","value":1}})", false},
        {"AggregateMetric", R"({"operation":"mode","label":"n"})", false},
        {"AggregateExpression", R"({"kind":"aggregate","operation":"sum"})", true},
        {"AggregateExpression", R"({"kind":"aggregate","operation":"calculated"})", false},
        {"AggregateExpression", R"({"kind":"aggregate","operation":"sum","label":"x"})", false},
        {"AggregateExpression", R"({"kind":"binary","operator":"add","left":{"kind":"number","value":1}})", false},
        {"AggregateExpression", R"({"kind":"binary","operator":"power","left":{"kind":"number","value":1},"right":{"kind":"number","value":2}})", false},
        {"AggregateExpression", R"({"kind":"number","value":-1e309})", false},
        {"AggregateExpression", R"({"kind":"number","value":-1.7976931348623157e+308})", true},
        {"AggregateExpression", R"({"kind":"number","value":0})", true},
        {"AggregateExpression", binary(9), true},
        {"AggregateOrder", R"({"by":"metric","direction":"desc","metricIndex":7})", true},
        {"AggregateOrder", R"({"by":"metric","direction":"desc","metricIndex":8})", false},
        {"AggregateOrder", R"({"by":"metric","direction":"desc","metricIndex":-1})", false},
        {"AggregateOrder", R"({"by":"metric","direction":"desc"})", false},
        {"AggregateOrder", R"({"by":"group","direction":"asc","metricIndex":null})", true},
        {"AggregateOrder", R"({"by":"group","direction":"asc","metricIndex":0})", false},
        {"AggregateOrder", R"({"by":"group"})", false},
        {"AggregateOrder", R"({"by":"group","direction":"up"})", false},
        // filters and sorts
        {"FilterSpec", "{}", false},
        {"FilterSpec", R"({"root":{"combinator":"and","items":[]},"x":1})", false},
        {"FilterSpec", R"({"root":{"combinator":"xor","items":[]}})", false},
        {"FilterGroup", R"({"combinator":"AND","items":[]})", false},
        {"FilterGroup", conditions(20), true},
        {"FilterGroup", conditions(21), false},
        {"FilterGroup", R"({"combinator":"or","groups":[]})", false},
        {"FilterGroup", deep_group(4), true},
        {"FilterGroup", R"({"combinator":"and","items":[],"groups":[)" + conditions(15) + "," + conditions(15) + "]}", true},
        {"FilterCondition", R"({"fieldId":"","operator":"is","value":{"kind":"none"}})", false},
        {"FilterCondition", R"({"fieldId":)" + a65 + R"(,"operator":"is","value":{"kind":"none"}})", false},
        {"FilterCondition", R"({"fieldId":)" + json_text(repeated("a", 64)) + R"(,"operator":"is","value":{"kind":"none"},"jsonPath":""})", true},
        {"FilterCondition", R"({"fieldId":"f","operator":"IS","value":{"kind":"none"}})", false},
        {"FilterCondition", R"({"fieldId":"f","operator":"is_empty"})", false},
        {"FilterCondition", R"({"fieldId":"f","operator":"is_empty","value":{"kind":"none"},"jsonPath":null})", true},
        {"FilterValue", R"({"kind":"none"})", true},
        {"FilterValue", R"({"kind":"none","value":1})", false},
        {"FilterValue", R"({"kind":"text","value":)" + json_text(repeated("ü", 1024)) + "}", true},
        {"FilterValue", R"({"kind":"text","value":)" + json_text(repeated("u", 1025)) + "}", false},
        {"FilterValue", R"({"kind":"date","value":"2024-02-30"})", true},
        {"FilterValue", R"({"kind":"date","value":"2024-2-3"})", false},
        {"FilterValue", R"({"kind":"date","value":"2024-02-03T10:00"})", false},
        {"FilterValue", R"({"kind":"relative_date","value":"whenever"})", true},
        {"FilterValue", R"({"kind":"text_list","values":[]})", true},
        {"FilterValue", R"({"kind":"text_list","values":[)" + texts(51) + "]}", false},
        {"FilterValue", R"({"kind":"number_list","values":[]})", false},
        {"FilterValue", R"({"kind":"number_list","values":[)" + numbers(50) + "]}", true},
        {"FilterValue", R"({"kind":"number_range","start":1})", false},
        {"FilterValue", R"({"kind":"number_range","start":9,"end":1})", true},
        {"FilterValue", R"({"kind":"number","value":"1"})", false},
        {"FilterValue", R"({"kind":"regex","value":"a"})", false},
        {"FilterValue", R"({"value":"a"})", false},
        {"SortSpec", R"({"keys":[]})", true},
        {"SortSpec", R"({"keys":[{"fieldId":"a","direction":"asc"},{"fieldId":"a","direction":"desc"},{"fieldId":"b","direction":"asc"}]})", true},
        {"SortSpec", R"({"keys":[{"fieldId":"a","direction":"asc"},{"fieldId":"b","direction":"asc"},{"fieldId":"c","direction":"asc"},{"fieldId":"d","direction":"asc"}]})", false},
        {"SortKey", R"({"fieldId":"a","direction":"DESC"})", false},
        {"SortKey", R"({"fieldId":"a","direction":"desc","jsonPath":""})", false},
        {"SortKey", R"({"fieldId":"a","direction":"desc","jsonPath":)" + json_text(repeated("p", 256)) + "}", true},
        {"SortKey", R"({"fieldId":"a","direction":"desc","jsonPath":)" + json_text(repeated("p", 257)) + "}", false},
        {"SortKey", R"({"fieldId":"a","direction":"desc","jsonPath":null})", false},
    };
    // The order of the pairs fixes the meaning of the verdicts: first all components, then the
    // add-block schema, then one entry for each case.
    std::vector<std::pair<json::Value, json::Value>> pairs;
    // Every document is a valid schema: each is made of the components (checked together
    // here, once, as the meta-schema check is slow) and its "$defs".
    json::Value all = json::Value::object();
    // The references have to be rewritten before the table becomes the "$defs" member, otherwise
    // they would point to a components path that this document does not have.
    json::Value components = build_interface_schema();
    rewrite_component_refs(components);
    all.append("$defs", std::move(components));
    // A null instance asks only whether the schema itself is valid. The combined document holds
    // nothing but definitions and would accept any instance, so a real one would prove nothing.
    pairs.emplace_back(std::move(all), json::Value{});
    pairs.emplace_back(add_block_input_schema(), json::Value{});
    // Every case is judged against the stand-alone document of its component, so a reference that
    // is missing from the "$defs" would show here too.
    for (const auto& c : cases) pairs.emplace_back(interface_component_schema(c.component), parsed(c.instance));
    const auto verdicts = judge(pairs);
    EXPECT_EQ(verdicts[0], "valid") << "the components";
    EXPECT_EQ(verdicts[1], "valid") << "the add-block schema";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Skips the two schema-only verdicts at the front: case 0 has verdict 2.
        const std::size_t at = 2 + i;
        // The instance is cut to 200 characters in the message because some are far longer, such
        // as the text block with 16385 characters.
        EXPECT_EQ(verdicts[at], cases[i].valid ? "valid" : "invalid")
            << cases[i].component << " " << cases[i].instance.substr(0, 200);
    }
}


// A page as the gateway hands it to agents: the page members in camelCase, each block written
// by the contract writer, known blocks converted, unsupported ones as stored.
json::Value contract_page(const query::InterfacePage& page) {
    // Members are added under their snake_case names and converted together further down, so the
    // same key conversion that the other tests cover is exercised on the page.
    json::Value out = json::Value::object();
    out.append("id", json::Value::string(page.id));
    out.append("name", json::Value::string(page.name));
    // The page type is a value and not a key, so record_explorer keeps its underscore when the
    // keys are converted.
    out.append("page_type", json::Value::string(std::string(query::interface_page_type_name(page.page_type))));
    out.append("position", json::Value::from_i64(page.position));
    // A missing id is written as null instead of being left out.
    auto optional = [](const std::optional<std::string>& s) {
        return s ? json::Value::string(*s) : json::Value::null();
    };
    out.append("source_table_id", optional(page.source_table_id));
    out.append("source_view_id", optional(page.source_view_id));
    write_filter_member(out, page.filter);
    // The member is written only to check that the writer accepts all the blocks, and it is taken
    // out again on the next line. Left in place, it would go through the key conversion with the
    // page, which would also change the keys of unsupported blocks.
    EXPECT_TRUE(write_blocks_member(out, page.blocks).has_value());
    out.take_member("blocks");
    // Has to run before the final blocks are appended, because the conversion reaches into nested
    // objects and arrays.
    camel_case_keys(out);
    json::Value blocks = json::Value::array();
    for (const auto& block : page.blocks) {
        auto v = block_contract_value(block);
        EXPECT_TRUE(v.has_value());
        // A block that cannot be written has already been reported and is left out. The blocks
        // after it then move up one place, so positions match the source page only when all were
        // written.
        if (!v) continue;
        // An unsupported block passes through with its keys as stored, so the zoom_level of the
        // map block stays in snake_case while the known blocks are converted.
        if (block.content.kind() != query::InterfaceBlockContent::Kind::Unsupported) camel_case_keys(*v);
        blocks.push_back(std::move(*v));
    }
    out.append("blocks", std::move(blocks));
    return out;
}

TEST(InterfaceSchema, ContractPagesMatchTheSchema) {
    // Stored spelling, in snake_case. It nests an "and" group inside an "or" group and uses a JSON
    // path, so the conversion and the recursive part of the schema are both reached.
    const std::string filter =
        R"({"root":{"combinator":"or","items":[{"field_id":"fld_a","operator":"is",)"
        R"("value":{"kind":"text","value":"won"}}],"groups":[{"combinator":"and","items":[)"
        R"({"field_id":"fld_n","operator":"between","value":{"kind":"number_range","start":1,)"
        R"("end":9},"json_path":"/x"}]}]}})";
    // Fills nearly all optional parts at once: a grouping by month, a calculated metric with a
    // binary expression, a filter, a series and an order. The order's metric index 1 is zero-based
    // and means the second metric, "Ratio".
    const std::string query =
        R"({"source":{"kind":"table","table_id":"tbl_1"},"group_by":{"field_id":"fld_a",)"
        R"("json_path":null,"time_bucket":"month"},"metrics":[{"operation":"count",)"
        R"("field_id":null,"json_path":null,"label":"Rows"},{"operation":"calculated",)"
        R"("field_id":null,"json_path":null,"label":"Ratio","expression":{"kind":"binary",)"
        R"("operator":"divide","left":{"kind":"aggregate","operation":"sum","field_id":"fld_n",)"
        R"("json_path":null},"right":{"kind":"number","value":2.5}}}],"filter":)" + filter +
        R"(,"series":{"field_id":"fld_b","json_path":null,"limit":12},"order":{"by":"metric",)"
        R"("direction":"desc","metric_index":1},"limit":40})";
    const std::string layout = R"({"column":1,"row":1,"width":6,"height":2,"new_row":true})";
    // The body is a run of members without braces and without a leading comma. It must not be
    // empty, since a comma is always written before it.
    auto block = [](std::string id, std::string body) {
        return R"({"id":")" + id + R"(","title":"Block )" + id + R"(","position":0,)" + body + "}";
    };
    // Includes its own key, so it can be joined to a chart's body with a comma.
    const std::string display =
        R"("display":{"chart_kind":"bar","title":"Won","series":[{"label":"Rows","format":)"
        R"({"style":"currency","currency":"EUR","precision":2},"palette_slot":1}],)"
        R"("hide_legend":false,"color_style":"greens"})";
    // The unsupported map block must stay last: the checks below treat every earlier entry as
    // known and the last one as unsupported. The chart without a kind shows that a missing kind is
    // read as a chart.
    const std::vector<std::string> known = {
        block("chart", R"("kind":"chart","query":)" + query + "," + display + R"(,"layout":)" + layout),
        block("chart_bare", R"("query":)" + query + R"(,"layout":null)"),
        block("view_table", R"("kind":"table","source":{"table_id":"tbl_1","source_view_id":)"
                            R"("view_1","field_ids":["fld_a","fld_b"],"page_size":25})"),
        block("inline_table", R"("kind":"table","source":{"table_id":"tbl_1","field_ids":[],)"
                              R"("filter":)" + filter + R"(,"sort":{"keys":[{"field_id":"fld_a",)"
                              R"("direction":"desc"},{"field_id":"fld_j","direction":"asc",)"
                              R"("json_path":"/k"}]}},"use_page_filter":false,"section_id":"section")"),
        block("text", R"("kind":"text","text":"Notes","section_id":"section")"),
        block("control", R"("kind":"filter_control","bindings":[{"block_id":"chart",)"
                         R"("table_id":"tbl_1"}],"filter":)" + filter),
        block("section", R"("kind":"section","description":"Band","filter":)" + filter),
        block("map", R"("kind":"map","zoom_level":3,"layout":"wide")"),
    };
    // Each intended difference between the contract and the known-block schema: such a block
    // is still a valid page block, through the generic branch only.
    const std::vector<std::pair<const char*, std::string>> differences = {
        {"a series' axis",
         block("axis", R"("kind":"chart","query":)" + query +
                           R"(,"display":{"chart_kind":"line","series":[{"label":"A","format":)"
                           R"({"style":"number"},"axis":"right"}]})")},
        {"use_page_filter on a text block", block("t2", R"("kind":"text","text":"","use_page_filter":false)")},
        {"section_id on a section block", block("s2", R"("kind":"section","section_id":"section")")},
        {"height always written", block("h", R"("kind":"text","text":"","layout":{"column":1,"row":1,"width":2,"height":9})")},
    };
    // Wraps the blocks in a complete stored interface with one page, since the reader takes a
    // whole interface text and not a single block.
    auto page_of = [](const std::vector<std::string>& blocks) {
        std::string out = R"({"id":"i","workspace_id":"w","name":"D","pages":[{"id":"page_1",)"
                          R"("name":"Overview","page_type":"dashboard","position":0,)"
                          R"("source_table_id":"tbl_1","filter":{"root":{"combinator":"and",)"
                          R"("items":[]}},"blocks":[)";
        for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "," : "") + blocks[i];
        return out + "]}]}";
    };
    // The eight known entries come first and the four differences after them, so entry i from 8 on
    // belongs to difference i - 8. The trace messages below use this mapping.
    std::vector<std::string> all = known;
    for (const auto& d : differences) all.push_back(d.second);
    // The blocks go through the real reader first, so the test covers the way from stored text to
    // contract output and not just hand-made values.
    auto iface = query::read_interface_text(page_of(all));
    ASSERT_TRUE(iface.has_value()) << iface.error().message;
    const auto& blocks = iface->pages[0].blocks;
    // Fatal because the loops below index the read blocks with positions from the source list.
    ASSERT_EQ(blocks.size(), all.size());
    for (std::size_t i = 0; i + 1 < known.size(); ++i)
        EXPECT_NE(blocks[i].content.kind(), query::InterfaceBlockContent::Kind::Unsupported) << i;
    // Index 7, the map block. It is kept by the reader as unsupported and not refused.
    EXPECT_EQ(blocks[known.size() - 1].content.kind(), query::InterfaceBlockContent::Kind::Unsupported);

    const json::Value page = contract_page(iface->pages[0]);
    const auto& written = page.find("blocks")->items();
    std::vector<std::pair<json::Value, json::Value>> pairs;
    // The page verdict is number 0. Each block then adds two, so block i has its known-block
    // verdict at 1 + 2i and its general verdict at 2 + 2i. With 12 blocks that makes 25 verdicts.
    pairs.emplace_back(interface_component_schema("InterfacePage"), page);
    for (std::size_t i = 0; i < all.size(); ++i) {
        pairs.emplace_back(interface_component_schema("InterfaceKnownBlock"), written[i]);
        pairs.emplace_back(interface_component_schema("InterfaceBlock"), written[i]);
    }
    const auto verdicts = judge(pairs);
    EXPECT_EQ(verdicts[0], "valid") << json::to_compact(page);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // True for entries 0 to 6. The map at 7 and the four differences from 8 on are false, so
        // the differences are expected to fail as known blocks although the reader accepted them.
        const bool is_known = i + 1 < known.size();
        SCOPED_TRACE(i < known.size() ? all[i].substr(0, 40) : differences[i - known.size()].first);
        // For the map block, i is 7: verdict 15 must be "invalid" and verdict 16 "valid".
        EXPECT_EQ(verdicts[1 + 2 * i], is_known ? "valid" : "invalid") << json::to_compact(written[i]);
        // A oneOf accepts an instance only if exactly one branch matches. For a known block this
        // therefore also shows that the general branch does not match as well; for the others it
        // shows that the general branch alone carries them.
        EXPECT_EQ(verdicts[2 + 2 * i], "valid") << json::to_compact(written[i]);
    }
}

}  // namespace
}  // namespace zevadev::contract
