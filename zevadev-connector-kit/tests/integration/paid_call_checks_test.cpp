/*
 * Checks the decisions taken around a paid provider call: whether a billing quote holds together,
 * whose credential is used by default, whether a row count needs approval, which hints a tool
 * carries, and how a problem code leads back to its class. The functions are called directly with
 * plain values, so no provider, transport or catalog is involved. Most tests walk a table in which
 * neighbouring cases differ in one respect, so a failure points to the rule that broke. The tests
 * share no state and can run in any order.
 */
#include "zevadev/connector_kit/integration/paid_call_checks.hpp"

#include <gtest/gtest.h>

#include "zevadev/connector_kit/integration/integration.hpp"

namespace zevadev::connector_kit {
namespace {

// A valid quote for the cases to spoil. Prices count hundredths of a credit: 25 times 10 units is
// 250 hundredths, or 2.5 credits, which makes the ceiling 3.
BillingSnapshot quarter_credit_quote() {
    BillingSnapshot q;
    q.schema_version = 1;
    q.revision = 1;
    q.provider_id = "prospeo";
    q.method_id = "find_email";
    q.credits_per_unit = model::CreditPrice{25};
    q.billable_outcomes = {BillableOutcome::success};
    q.maximum_units = 10;
    q.maximum_credits = 3;  // 2.5 rounded up
    return q;
}

TEST(BillingSnapshot, CreditCeilingIsPriceTimesUnitsRoundedUpAndFieldsAreWellFormed) {
    using Edit = void (*)(BillingSnapshot&);
    struct Case {
        const char* name;
        Edit edit;
        bool ok;
    };
    // The ceiling has to match exactly: 2 is too low for 2.5 credits, and 8 is too high for 7
    // units at one credit. Ids may have up to 64 characters and no upper case, and an outcome may
    // not be listed twice.
    const Case cases[] = {
        {"quarter credit, 10 units, 3", [](BillingSnapshot&) {}, true},
        {"quarter credit, 10 units, 2", [](BillingSnapshot& q) { q.maximum_credits = 2; }, false},
        {"one credit, 7 units, 7",
         [](BillingSnapshot& q) {
             q.credits_per_unit = model::CreditPrice{100};
             q.maximum_units = 7;
             q.maximum_credits = 7;
         },
         true},
        {"one credit, 7 units, 8",
         [](BillingSnapshot& q) {
             q.credits_per_unit = model::CreditPrice{100};
             q.maximum_units = 7;
             q.maximum_credits = 8;
         },
         false},
        {"ceiling over 32 bits",
         [](BillingSnapshot& q) {
             // 100,000,000 hundredths are 1,000,000 credits, and times 100,000,000 units that is
             // 10^14, far over the 4,294,967,295 a 32-bit ceiling can hold. Such a quote is
             // refused even when it states the largest possible value, so the result is not
             // capped.
             q.credits_per_unit = model::CreditPrice{100'000'000};
             q.maximum_units = 100'000'000;
             q.maximum_credits = 0xFFFFFFFFu;
         },
         false},
        {"schema 2", [](BillingSnapshot& q) { q.schema_version = 2; }, false},
        {"revision 0", [](BillingSnapshot& q) { q.revision = 0; }, false},
        {"empty provider", [](BillingSnapshot& q) { q.provider_id.clear(); }, false},
        {"provider of 64", [](BillingSnapshot& q) { q.provider_id = std::string(64, 'p'); }, true},
        {"provider of 65", [](BillingSnapshot& q) { q.provider_id = std::string(65, 'p'); }, false},
        {"upper case method", [](BillingSnapshot& q) { q.method_id = "find_Email"; }, false},
        {"price 0", [](BillingSnapshot& q) { q.credits_per_unit = model::CreditPrice{0}; }, false},
        {"no outcome", [](BillingSnapshot& q) { q.billable_outcomes.clear(); }, false},
        {"success twice",
         [](BillingSnapshot& q) { q.billable_outcomes = {BillableOutcome::success, BillableOutcome::success}; },
         false},
        {"both outcomes",
         [](BillingSnapshot& q) { q.billable_outcomes = {BillableOutcome::no_result, BillableOutcome::success}; },
         true},
        {"three outcomes",
         [](BillingSnapshot& q) {
             q.billable_outcomes = {BillableOutcome::no_result, BillableOutcome::success,
                                    BillableOutcome::no_result};
         },
         false},
    };
    for (const Case& c : cases) {
        // A new copy for each case, because the edits change the quote in place.
        BillingSnapshot q = quarter_credit_quote();
        c.edit(q);
        auto result = validate_billing_snapshot(q);
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (!result) {
            // Each refusal carries this same label, so a caller can't tell from it which field was
            // wrong.
            EXPECT_EQ(result.error().label(), "provider billing policy") << c.name;
        }
    }
}

// An own key wins whether or not a managed list exists. Without one, the provider has to be on the
// list by its exact name: a list with "Prospeo" does not cover "prospeo", and the choice stays
// unstated, as it does with no list at all.
TEST(DefaultCredentialChoice, OwnKeyThenManagedListThenUnstated) {
    using storage::CredentialChoice;
    const std::vector<std::string> list = {"prospeo", "hunter"};
    struct Case {
        bool own_key;
        std::optional<std::vector<std::string>> managed;
        CredentialChoice expected;
    };
    const Case cases[] = {
        {true, list, CredentialChoice::own_key},
        {true, std::nullopt, CredentialChoice::own_key},
        {false, list, CredentialChoice::managed},
        {false, std::nullopt, CredentialChoice::unstated},
        {false, std::vector<std::string>{"hunter", "Prospeo"}, CredentialChoice::unstated},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_credential_choice("prospeo", c.own_key, c.managed), c.expected);
    }
}

TEST(RowApprovalDecision, DenyOfListImportWinsOverTheRowLimit) {
    RolePermissionBundle deny_imports;
    deny_imports.max_rows_without_approval = 100;
    deny_imports.tool_classes[ToolClass::list_import] = ToolDecision::deny;
    // Copied from the denying bundle, so both have the limit of 100 rows and differ only in the
    // decision on list imports.
    RolePermissionBundle ask_imports = deny_imports;
    ask_imports.tool_classes[ToolClass::list_import] = ToolDecision::ask;
    struct Case {
        std::optional<RolePermissionBundle> bundle;
        std::uint32_t rows;
        std::uint8_t kind;
        RowApproval expected;
    };
    // Without a bundle even a million rows pass. The limit is inclusive: 100 rows are allowed and
    // 101 need approval. The deny holds for the list import kind only, so 5 rows of kind 0 still
    // pass under it. An "ask" does not by itself call for approval here; 5 imported rows are
    // allowed and 101 are not.
    const Case cases[] = {
        {std::nullopt, 1'000'000, kListImportJobKind, RowApproval::allowed},
        {ask_imports, 100, 0, RowApproval::allowed},
        {ask_imports, 101, 0, RowApproval::approval_required},
        {deny_imports, 5, kListImportJobKind, RowApproval::not_allowed},
        {deny_imports, 5000, kListImportJobKind, RowApproval::not_allowed},
        {deny_imports, 5, 0, RowApproval::allowed},
        {ask_imports, 5, kListImportJobKind, RowApproval::allowed},
        {ask_imports, 101, kListImportJobKind, RowApproval::approval_required},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row_approval_decision(c.bundle, c.rows, c.kind), c.expected)
            << c.rows << " rows, kind " << int(c.kind);
    }
}

TEST(ToolAnnotationHints, FollowNameExceptionsThenClass) {
    constexpr ToolAnnotationHints none{};
    constexpr ToolAnnotationHints read{true, false, true, false};
    constexpr ToolAnnotationHints destructive_only{false, true, false, false};
    constexpr ToolAnnotationHints open{false, true, false, true};
    struct Case {
        const char* name;
        ToolClass tool_class;
        ToolAnnotationHints expected;
    };
    // The name is looked at before the class: save_progress is classed read_table yet gets no
    // hints, and delete_rows is marked destructive while update_cells of the same class is not. A
    // leading "zevadev." is dropped first, so message_bot gives the same result with and without
    // it. In "x.zevadev.message_bot" the prefix is not at the start, no exception matches, and the
    // class decides.
    const Case cases[] = {
        {"zevadev.table_window", ToolClass::read_table, read},
        {"zevadev.delete_rows", ToolClass::mutate_rows, destructive_only},
        {"zevadev.dedupe_rows", ToolClass::mutate_rows, destructive_only},
        {"zevadev.update_cells", ToolClass::mutate_rows, none},
        {"zevadev.integration.run_enrichment_column", ToolClass::enrichment_paid, open},
        {"zevadev.integration.list_import_start", ToolClass::list_import, open},
        {"zevadev.integration.list_import_preview", ToolClass::list_import, none},
        {"zevadev.integration.list_import_stop", ToolClass::read_table, none},
        {"zevadev.integration.list_providers", ToolClass::schema, read},
        {"zevadev.message_bot", ToolClass::read_table, none},
        {"zevadev.save_progress", ToolClass::read_table, none},
        {"browser_open", ToolClass::web, none},
        {"mcp.write", ToolClass::external_mcp_write, open},
        {"mcp.read", ToolClass::external_mcp_read, none},
        // Not shortened: too short, or the prefix not at the start.
        {"delete_", ToolClass::mutate_rows, destructive_only},
        {"x.zevadev.message_bot", ToolClass::read_table, read},
        {"zevadev", ToolClass::unclassified, none},
        {"message_bot", ToolClass::read_table, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool_annotation_hints(c.name, c.tool_class), c.expected) << c.name;
    }
}

TEST(ProblemClassCodes, LookupIsTheExactInverseOfTheCode) {
    // Counts from 0 to internal inclusive, so the loop covers the whole enum only while its values
    // have no gaps and internal stays last.
    for (std::size_t i = 0; i <= static_cast<std::size_t>(ProblemClass::internal); ++i) {
        const auto problem = static_cast<ProblemClass>(i);
        EXPECT_EQ(problem_class_from_code(problem_class_name(problem)), problem) << i;
    }
    // The lookup does not fold case, trim spaces or line ends, or accept a code with something
    // added or cut off.
    for (const char* code : {"", "Forbidden", "FORBIDDEN", " forbidden", "forbidden ",
                             "forbidden\n", "internal_", "auth"}) {
        EXPECT_EQ(problem_class_from_code(code), std::nullopt) << code;
    }
}

}  // namespace
}  // namespace zevadev::connector_kit
