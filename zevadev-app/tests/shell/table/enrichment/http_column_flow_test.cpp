// HTTP request columns as a new user makes them on the headless harness over a real store: the
// endpoint, a bound field, an Authorization header, "Save as template"; a second column reusing
// the saved request; the first one edited again after a restart. Header values never reach any
// element's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/column_save.hpp"
#include "shell/table/enrichment/http_form.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

// expect_secret_nowhere looks for a fragment of this text. Change both together, or that check
// passes without testing anything.
constexpr const char* kSecret = "Bearer sk-live-9f8e7d";

class HttpColumnFlowTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
    }
    // Goes through the column menu as a user does and leaves the HTTP form open. The typed text
    // narrows the picks, and the first one left is taken by its prefix because the rest of its id
    // is not fixed here.
    void pick_http_request() {
        ASSERT_TRUE(h_->click("add-column"));
        settle();
        pick("add-column-enrichment");
        h_->type("http");
        settle();
        const auto picks = h_->find_prefix("enrichment-pick-custom_http");
        ASSERT_FALSE(picks.empty());
        pick(picks.front().id);
        ASSERT_TRUE(h_->find("http-endpoint"));
    }
    // Typing adds to what the input already holds. To replace a text, select it all first, as the
    // endpoint and the row limit do below.
    void type_into(const std::string& id, const std::string& text) {
        ASSERT_TRUE(h_->click(id)) << id;
        h_->type(text);
        settle();
    }
    // The form is taller than the rail: its body scrolls.
    void to_bottom() {
        h_->scroll("enrichment-rail-body", {0, 3000});
        settle();
    }
    void to_top() {
        h_->scroll("enrichment-rail-body", {0, -3000});
        settle();
    }
    // Looks only at the elements that exist at the moment of the call, so it has to be repeated
    // for each state of the form that matters.
    void expect_secret_nowhere() {
        for (const auto& e : h_->elements())
            EXPECT_EQ(e.text.find("sk-live"), std::string::npos) << e.path;
    }
    // The pointer leads into the vector passed in, so the caller must keep that vector in a
    // variable for as long as the field is used. A missing label gives null, and of two equal
    // labels the first wins.
    const model::Field* labelled(const std::vector<model::Field>& fields, const std::string& l) {
        for (const auto& f : fields)
            if (f.label == l) return &f;
        return nullptr;
    }
};

TEST_F(HttpColumnFlowTest, SaveAsTemplateReuseItAndEditAfterARestart) {
    make_leads({"Ada"});
    open();
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-email");
    const auto fields = grid_fields();
    // A reference into fields, used until the end of the test. A new column goes last, which is
    // why back() is the e-mail column.
    const model::Field& email = fields.back();

    pick_http_request();
    to_bottom();
    EXPECT_EQ(text("http-first-n"), "10");
    to_top();
    EXPECT_EQ(text("http-method"), "POST");
    EXPECT_TRUE(h_->find("http-use-once")->disabled) << "no endpoint yet";
    type_into("http-endpoint", "http://api.example.com/v1/lookup");
    EXPECT_TRUE(h_->find("http-use-once")->disabled) << "plain http is refused";
    // The refused address is selected and overwritten. The new one has blanks around it and a
    // capital scheme: the saved endpoint below has lost the blanks but kept the capitals.
    ASSERT_TRUE(h_->click("http-endpoint"));
    h_->keystroke("secondary-a");
    h_->type("  HTTPS://api.example.com/v1/lookup ");
    settle();
    pick("http-binding-0-field");
    pick("http-binding-0-field-" + email.id);
    EXPECT_EQ(text("http-binding-0-field"), email.label);
    type_into("http-header-0-name", "Authorization");
    EXPECT_TRUE(h_->find("http-use-once")->disabled) << "a header without its value";
    type_into("http-header-0-value", kSecret);
    EXPECT_FALSE(h_->find("http-use-once")->disabled);
    ASSERT_TRUE(h_->find("http-save-template"));
    EXPECT_TRUE(h_->find("http-save-template")->disabled) << "a template needs a label";
    type_into("http-label-input", "Lookup");
    type_into("http-description", "Company by e-mail");
    // Checked while the header value is still in the form, when it would be easiest to draw by
    // accident.
    expect_secret_nowhere();
    ASSERT_FALSE(h_->find("http-save-template")->disabled);
    pick("http-save-template");
    settle();
    EXPECT_FALSE(h_->find("enrichment-rail"));
    const auto after_first = grid_fields();
    const model::Field* first = labelled(after_first, "Lookup");
    ASSERT_TRUE(first);
    const auto& http = *first->field_type.enrichment_config().custom_http;
    EXPECT_EQ(http.endpoint, "HTTPS://api.example.com/v1/lookup");
    EXPECT_EQ(http.timeout_ms, kDefaultTimeoutMs);
    EXPECT_TRUE(http.credential_id.has_value()) << "the header became the column's key";
    ASSERT_EQ(http.bindings.size(), 1u);
    // The binding holds the column's id and not its label, although the form shows the label.
    EXPECT_EQ(http.bindings[0].source, model::BindingSource::column(email.id));

    // The second column takes the saved request over.
    pick_http_request();
    ASSERT_TRUE(h_->find("http-saved"));
    pick("http-saved");
    pick("http-saved-0");
    EXPECT_EQ(text("http-reused-name"), "Lookup");
    EXPECT_EQ(text("http-reused-description"), "Company by e-mail");
    EXPECT_FALSE(h_->find("http-timeout")) << "a reused request shows only Try first N";
    ASSERT_FALSE(h_->find("http-add")->disabled);
    pick("http-add");
    settle();
    const auto after_second = grid_fields();
    // Exactly one column more: reusing a request adds a column and leaves the first one in place.
    ASSERT_EQ(after_second.size(), after_first.size() + 1);
    const auto& reused = *after_second.back().field_type.enrichment_config().custom_http;
    EXPECT_EQ(reused.endpoint, http.endpoint);
    EXPECT_EQ(reused.credential_id.has_value(), true);

    open();  // quit and start again
    menu_on("Lookup");
    pick("column-edit-enrichment");
    ASSERT_TRUE(h_->find("http-endpoint")) << "an HTTP column opens in its own form";
    EXPECT_EQ(text("http-label-input"), "Lookup");
    EXPECT_EQ(text("http-endpoint"), "HTTPS://api.example.com/v1/lookup");
    EXPECT_EQ(text("http-binding-0-field"), email.label);
    to_bottom();
    EXPECT_EQ(text("http-first-n"), "10");
    expect_secret_nowhere();
    // The input holds "10", so without selecting it first the new digit would join the old ones
    // instead of replacing them.
    ASSERT_TRUE(h_->click("http-first-n"));
    h_->keystroke("secondary-a");
    h_->type("3");
    settle();
    pick("http-use-once");
    settle();
    EXPECT_FALSE(h_->find("enrichment-rail"));
    const auto edited = grid_fields();
    const auto& kept = labelled(edited, "Lookup")->field_type.enrichment_config();
    EXPECT_EQ(kept.scope.first_n.n, 3u);
    // Only the row limit was changed. The method and the key must come through the edit even
    // though the header value was not typed again.
    EXPECT_EQ(kept.custom_http->method_id, http.method_id) << "the stored method is kept";
    EXPECT_EQ(kept.custom_http->credential_id, http.credential_id);
}

}  // namespace
}  // namespace zevadev::app
