/*
 * Checks the text cleanup routines twice: through formula texts, which shows how arguments, blanks
 * and errors pass through the evaluator, and by direct calls with tables of inputs. The direct
 * tables carry the detailed rules for names, domains, places, companies and job titles. Many rows
 * come in near-identical pairs, one that is changed and one that must be left alone, so a rule
 * that is loosened for one input tends to break its neighbour.
 */
#include "zevadev/formula/cleanup.hpp"

#include <gtest/gtest.h>

#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/parser.hpp"

namespace zevadev::formula {
namespace {

struct Case {
    const char* input;
    const char* expected;  // "" for blank
};

using Worker = std::optional<std::string> (*)(std::string_view);

// A worker reports a blank as an empty optional, which is folded into "" here. A row expecting ""
// therefore accepts an empty optional and an empty string alike.
void run(Worker worker, const char* name, std::span<const Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(worker(c.input).value_or(""), c.expected) << name << "(" << c.input << ")";
}

TEST(CleanText, WhiteSpaceInvisiblesAndSymbols) {
    struct Clean {
        const char* in;
        bool symbols;
        const char* out;
    };
    // Literals are split after some escapes because a hex escape takes in every hex digit that
    // follows, such as the b in "b". Tabs and newlines turn into a space, but the control byte in
    // the last row vanishes and joins its neighbours. An invisible character between two spaces
    // must go before spaces are collapsed, or "a b" would keep two. The flag removes pictures but
    // keeps signs such as those in the row that comes back unchanged.
    const Clean cases[] = {
        {"  Acme   Corp ", false, "Acme Corp"},
        {" \t\n ", false, ""},
        {"a\xC2\xA0"
         "b\xE2\x80\xAF"
         "c\xE3\x80\x80"
         "d",
         false, "a b c d"},
        {"a\t\nb", false, "a b"},
        {"Ac\xE2\x80\x8B"
         "me",
         false, "Acme"},
        {"a \xE2\x80\x8B b", false, "a b"},
        {"\xEF\xBC\xA1\xEF\xBD\x83\xEF\xBD\x8D\xEF\xBD\x85", false, "Acme"},
        {"\xEF\xAC\x81nance", false, "finance"},
        {"Acme \xF0\x9F\x9A\x80 Corp \xE2\x9C\xA8", true, "Acme Corp"},
        {"Acme \xF0\x9F\x9A\x80 Corp", false, "Acme \xF0\x9F\x9A\x80 Corp"},
        {"x\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", true, "x"},
        {"1\xEF\xB8\x8F\xE2\x83\xA3", true, "1\xE2\x83\xA3"},
        {"\xE2\x84\xA2\xC2\xA9\xE2\x82\xAC", true, "\xE2\x84\xA2\xC2\xA9\xE2\x82\xAC"},
        {"\xE2\x80\xBC", true, "\xE2\x80\xBC"},
        {"a\x01"
         "b",
         false, "ab"},
    };
    for (const Clean& c : cases) EXPECT_EQ(clean_text(c.in, c.symbols), c.out) << c.in;
}

TEST(CleanupFunctions, CallingRoutines) {
    // Dereferences the parse result directly, so the texts used here must parse; evaluation errors
    // are returned as their message.
    auto eval = [](std::string_view text) {
        auto v = eval_formula_root(*parse_formula(text), {});
        return v ? formula_value_debug(*v) : v.error().display();
    };
    EXPECT_EQ(eval("CLEAN_TEXT(\"  Acme   Corp \")"), "Text(\"Acme Corp\")");
    EXPECT_EQ(eval("CLEAN_TEXT(12.5)"), "Text(\"12.5\")");
    EXPECT_EQ(eval("CLEAN_TEXT(BLANK(), true)"), "Null");
    // The second argument must be a boolean or blank; a text is an error and is not converted,
    // unlike the number 12.5 given as the first argument.
    EXPECT_EQ(eval("CLEAN_TEXT(\"a\", \"yes\")"),
              "CLEAN_TEXT expects true or false, got Text(\"yes\")");
    EXPECT_EQ(eval("CLEAN_TEXT(\"a \", BLANK())"), "Text(\"a\")");
    // Text made of spaces counts as blank and gives Null, while filled text that is no address
    // gives false.
    EXPECT_EQ(eval("IS_FREE_EMAIL(\"   \")"), "Null");
    EXPECT_EQ(eval("IS_ROLE_EMAIL(\"no at sign\")"), "Boolean(false)");
    EXPECT_EQ(eval("COMPANY_NAME(\"Acme, Inc.\")"), "Text(\"Acme\")");
    EXPECT_EQ(eval("PERSON_NAME(\"jane doe, MBA\")"), "Text(\"Jane Doe\")");
    EXPECT_EQ(eval("FIRST_NAME(\"Dr. jane doe\")"), "Text(\"Jane\")");
    EXPECT_EQ(eval("LAST_NAME(\"Ada van Berg\")"), "Text(\"van Berg\")");
    EXPECT_EQ(eval("LAST_NAME(\"Ada\")"), "Null");
    EXPECT_EQ(eval("COUNTRY(\"United States\")"), "Text(\"US\")");
    EXPECT_EQ(eval("US_STATE(\"california\")"), "Text(\"CA\")");
    EXPECT_EQ(eval("TITLE_SENIORITY(\"SVP, Sales\")"), "Text(\"VP\")");
    EXPECT_EQ(eval("TITLE_DEPARTMENT(\"Account Executive\")"), "Text(\"Sales\")");
    EXPECT_EQ(eval("DOMAIN(\"jane@mail.example.com\")"), "Text(\"example.com\")");
    EXPECT_EQ(eval("LINKEDIN_URL(\"uk.linkedin.com/in/Jane-Doe/?trk=x\")"),
              "Text(\"https://www.linkedin.com/in/jane-doe\")");
    EXPECT_EQ(eval("IS_FREE_EMAIL(\"jane@gmail.com\")"), "Boolean(true)");
    EXPECT_EQ(eval("IS_ROLE_EMAIL(\"info@example.com\")"), "Boolean(true)");
}

TEST(CleanupWorkers, PersonNames) {
    // Case is repaired word by word, and a word in mixed case is kept: "MCDONALD" becomes
    // "McDonald" but "McDONALD" stays. Capitals also decide credentials, so "JANE MA" loses its
    // last word and "Jane Ma" does not. One leading title is removed, hence "Prof. Dr. Jane Doe"
    // keeps "Dr.", and a title standing alone remains. A dash with spaces around it cuts off the
    // rest, whereas the hyphen in "Smith-Jones" does not.
    const Case names[] = {
        {"jane doe, MBA", "Jane Doe"},
        {"JANE DOE", "Jane Doe"},
        {"jane VAN DER berg", "Jane van der Berg"},
        {"van Doe", "Van Doe"},
        {"o'brien", "O'Brien"},
        {"O'BRIEN", "O'Brien"},
        {"jane-ann doe", "Jane-Ann Doe"},
        {"MCDONALD", "McDonald"},
        {"McDONALD", "McDONALD"},
        {"macdonald", "MacDonald"},
        {"mackenzie", "MacKenzie"},
        {"mackey", "Mackey"},
        {"macy", "Macy"},
        {"Dr. Jane Doe (she/her)", "Jane Doe"},
        {"Jane Doe she/her", "Jane Doe"},
        {"Jane Doe she her", "Jane Doe She Her"},
        {"Jane Doe Jr.", "Jane Doe"},
        {"Jane Doe III", "Jane Doe"},
        {"Jane Doe Ph.D.", "Jane Doe"},
        {"JANE DOE M.B.A.", "Jane Doe"},
        {"Jane Ma", "Jane Ma"},
        {"JANE MA", "Jane"},
        {"PhD Jane", "PhD Jane"},
        {"Jane Doe | Acme", "Jane Doe"},
        {"Jane Doe - CEO", "Jane Doe"},
        {"Jane Smith-Jones", "Jane Smith-Jones"},
        {"Dr", "Dr"},
        {"Mr. Smith", "Smith"},
        {"Prof. Dr. Jane Doe", "Dr. Jane Doe"},
        {"Jane & John Doe", "Jane & John Doe"},
        {"(Jane)", ""},
        {"Jane (Doe", "Jane"},
        {"Jane) Doe", "Jane Doe"},
        {"Jane \xF0\x9F\x9A\x80 Doe", "Jane Doe"},
        {"o\xE2\x80\x99"
         "brien",
         "O\xE2\x80\x99"
         "brien"},
    };
    run(person_name, "PERSON_NAME", names);
    // Lower-case or all-capital particles join the last name, but "Van" in mixed case is an
    // ordinary word. The first word left after the title is the first name, so "van Doe" gives
    // "Doe" and "Mr. Smith" has no last name.
    const Case last[] = {
        {"Jane van Doe", "van Doe"},
        {"jane VAN DER berg", "van der Berg"},
        {"Jane de la Doe", "de la Doe"},
        {"van Doe", "Doe"},
        {"Mr. Smith", ""},
        {"Jane Van Doe", "Doe"},
    };
    run(last_name_of, "LAST_NAME", last);
    EXPECT_EQ(first_name_of("Mr. Smith"), "Smith");
}

TEST(CleanupWorkers, DomainsAndMail) {
    // The answer is the registrable domain, so example.co.uk keeps three labels and co.uk alone
    // gives a blank. With two @ signs the part after the last one counts.
    const Case domains[] = {
        {"jane@mail.example.co.uk", "example.co.uk"},
        {"https://www.example.co.uk/about?x=1", "example.co.uk"},
        {"www.example.com", "example.com"},
        {"10.0.0.1", ""},
        {"co.uk", ""},
        {"localhost", ""},
        {"ftp://example.com", ""},
        {"Acme Corp", ""},
        {"a@b@mail.example.com", "example.com"},
    };
    run(domain_of_url_or_email, "DOMAIN", domains);
    // Subdomain, query and deeper path segments are dropped and the profile name is lower-cased.
    // The segment before it is matched exactly, so /IN/ is refused, and notlinkedin.com shows that
    // the host is not compared by its ending alone.
    const Case linkedin[] = {
        {"uk.linkedin.com/in/Jane-Doe/?trk=x", "https://www.linkedin.com/in/jane-doe"},
        {"http://linkedin.com/in/jane-doe", "https://www.linkedin.com/in/jane-doe"},
        {"https://www.linkedin.com/in/jane-doe", "https://www.linkedin.com/in/jane-doe"},
        {"linkedin.com/company/acme", "https://www.linkedin.com/company/acme"},
        {"linkedin.com/in/jane/details/experience", "https://www.linkedin.com/in/jane"},
        {"linkedin.com/school/acme", ""},
        {"linkedin.com/in/", ""},
        {"linkedin.com/IN/jane", ""},
        {"notlinkedin.com/in/jane", ""},
        {"linkedin.com/in/ja ne", ""},
    };
    run(linkedin_canonical_url, "LINKEDIN_URL", linkedin);
    // Takes a bare domain or an address and ignores case and a final dot, but a subdomain of a
    // listed provider does not match.
    EXPECT_TRUE(is_free_mail_domain("JANE@GMAIL.COM."));
    EXPECT_TRUE(is_free_mail_domain("gmail.com"));
    EXPECT_FALSE(is_free_mail_domain("jane@example.com"));
    EXPECT_FALSE(is_free_mail_domain("jane@mail.gmail.com"));
    EXPECT_TRUE(is_role_address("info@example.com"));
    // The part before the @ decides, without its plus tag or a mailto prefix; "info" in the domain
    // does not count.
    EXPECT_TRUE(is_role_address("Sales+EU@example.com"));
    EXPECT_TRUE(is_role_address("MAILTO:Support@example.com"));
    EXPECT_FALSE(is_role_address("jane.doe@example.com"));
    EXPECT_FALSE(is_role_address("jane@info.com"));
}

TEST(CleanupWorkers, Places) {
    // Names are matched whole: the longer name that starts with "United States" has its own code,
    // UM. Dots, case, accents and a leading "The" do not matter, but "St." and "&" are not
    // expanded, so those rows are blank.
    const Case countries[] = {
        {"United States", "US"},
        {"USA", "US"},
        {"U.S.A.", "US"},
        {"us", "US"},
        {"America", "US"},
        {"United States Minor Outlying Islands", "UM"},
        {"UK", "GB"},
        {"Great Britain", "GB"},
        {"England", "GB"},
        {"Scotland", "GB"},
        {"Deutschland", "DE"},
        {"Germany", "DE"},
        {"DEU", "DE"},
        {"Holland", "NL"},
        {"The Netherlands", "NL"},
        {"The Gambia", "GM"},
        {"C\xC3\xB4te d\xE2\x80\x99Ivoire", "CI"},
        {"Cote d'Ivoire", "CI"},
        {"Ivory Coast", "CI"},
        {"Espa\xC3\xB1"
         "a",
         "ES"},
        {"\xC3\x96sterreich", "AT"},
        {"T\xC3\xBCrkiye", "TR"},
        {"Turkey", "TR"},
        {"Korea", "KR"},
        {"North Korea", "KP"},
        {"Congo", "CG"},
        {"DR Congo", "CD"},
        {"Democratic Republic of the Congo", "CD"},
        {"Macedonia", "MK"},
        {"North Macedonia", "MK"},
        {"St. Lucia", ""},
        {"Bosnia & Herzegovina", ""},
        {"Georgia", "GE"},
        {"CA", "CA"},
        {"California", ""},
        {"", ""},
    };
    run(country_code, "COUNTRY", countries);
    // "Georgia" and "CA" also stand in the country table: the name gives GA here and GE there, so
    // the two lookups must stay separate.
    const Case states[] = {
        {"Georgia", "GA"},
        {"CA", "CA"},
        {"california", "CA"},
        {"N.Y.", "NY"},
        {"ny", "NY"},
        {"NEW YORK", "NY"},
        {"Washington", "WA"},
        {"Washington, D.C.", "DC"},
        {"Washington DC", "DC"},
        {"D.C.", "DC"},
        {"District of Columbia", "DC"},
        {"Calif.", ""},
        {"", ""},
    };
    run(us_state_code, "US_STATE", states);
}

TEST(CleanupWorkers, CompaniesAndTitles) {
    // A legal form is removed at the end of the name and never if nothing would remain, so "Inc"
    // and "Limited Editions" survive. Case is changed only when the whole input is in one case:
    // "acme corp" becomes "Acme", but "acme Labs" is kept.
    const Case companies[] = {
        {"Acme, Inc.", "Acme"},
        {"THE ACME CORPORATION", "Acme"},
        {"acme corp", "Acme"},
        {"XYZ CORP", "XYZ"},
        {"A&B INC", "A&B"},
        {"ACME-WIDGETS LLC", "Acme-Widgets"},
        {"AcmeWorks GmbH", "AcmeWorks"},
        {"acme Labs", "acme Labs"},
        {"Acme GmbH & Co. KG", "Acme"},
        {"Acme S.A. de C.V.", "Acme"},
        {"Acme Sp. z o.o.", "Acme"},
        {"Acme Holdings, LLC", "Acme Holdings"},
        {"The Company", "Company"},
        {"Inc", "Inc"},
        {"The", "The"},
        {"Limited Editions", "Limited Editions"},
        {"Co-operative Bank", "Co-operative Bank"},
        {"Acme, Widgets Inc", "Acme, Widgets"},
        {"\xF0\x9F\x9A\x80", ""},
        {".,;", ""},
        {"!!!", "!!!"},
    };
    run(company_name, "COMPANY_NAME", companies);
    // Whole words count, so "Headhunter" is no Head. Overlapping titles need a fixed precedence:
    // vice president before president, founder before CEO, and assistant before the CEO being
    // assisted. Filled text without a match is IC, and text without letters is blank.
    const Case seniority[] = {
        {"SVP, Sales", "VP"},
        {"Vice President of Sales", "VP"},
        {"President", "C-Level"},
        {"Chief of Staff", "C-Level"},
        {"Co-Founder & CEO", "Founder"},
        {"Cofounder", "Founder"},
        {"Executive Assistant to the CEO", "IC"},
        {"Assistant Manager", "Manager"},
        {"Managing Director", "Director"},
        {"Director, Product Management", "Director"},
        {"Team Lead", "Manager"},
        {"Tech Lead", "IC"},
        {"Owner", "IC"},
        {"Senior Software Engineer", "IC"},
        {"Headhunter", "IC"},
        {"Head Chef", "Head"},
        {"", ""},
        {"\xF0\x9F\x9A\x80 !!", ""},
    };
    run(title_seniority, "TITLE_SENIORITY", seniority);
    // The more specific word wins: "Data Engineer" is Data, not Engineering. Without a match the
    // result is blank, where seniority would give IC.
    const Case departments[] = {
        {"Account Executive", "Sales"},
        {"Customer Success Manager", "Customer Success"},
        {"Sales Support Specialist", "Customer Success"},
        {"Product Designer", "Product"},
        {"Data Engineer", "Data"},
        {"Machine Learning Engineer", "Data"},
        {"Security Engineer", "Engineering"},
        {"Revenue Operations", "Sales"},
        {"Co-founder & CTO", "Engineering"},
        {"CIO", "IT"},
        {"CISO", "IT"},
        {"CFO", "Finance"},
        {"CHRO", "HR"},
        {"COO", "Operations"},
        {"CMO", "Marketing"},
        {"CRO", "Sales"},
        {"CPO", "Product"},
        {"CEO", "Executive"},
        {"GC", "Legal"},
        {"Office Manager", ""},
        {"Teacher", ""},
    };
    run(title_department, "TITLE_DEPARTMENT", departments);
}

}  // namespace
}  // namespace zevadev::formula
