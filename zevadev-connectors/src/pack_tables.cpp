// The fixed tables of the built-in provider pack: agents' method summaries, the sequencer
// profiles, the write-back methods, the waterfall packs, their input maps and the input alias.

#include "pack_tables.hpp"

namespace zevadev::connectors::detail {

namespace {

using C = SummaryCategory;
using K = SummaryCapability;
using S = SideEffect;

// Stores the enum value in one byte next to a tag saying which enum it came from. The byte means
// nothing without the tag, as a capability and a category may share a number. The cast is
// explicit, so an enumerator above 255 would be cut without a compile error.
constexpr MethodClass cap(K k) { return {MethodClass::Kind::capability, static_cast<std::uint8_t>(k)}; }
// Used by the rows that fit none of the capabilities in the table, which are `work_email`,
// `email_verdict` and `phone`. For example, `leadocean.lookup_personal_email` finds a personal
// address and not a work one, so it sits under `enrich_person`.
constexpr MethodClass cat(C c) { return {MethodClass::Kind::category, static_cast<std::uint8_t>(c)}; }

// Marks an empty first column, which is not the same as zero. The rows that do carry a number
// there all have the side effect `search`, but the reverse does not hold: `serper.search` leaves
// it empty while `serper.search_row` has 10. Keep that in mind when adding a search row.
constexpr std::optional<std::uint32_t> none = std::nullopt;
// Rows marked with this all have the side effect `write`, yet many writes are not marked.
// `zevadev.send_row` is `true` because a re-run updates the row it wrote, and
// `emailbison.lead_enroll` because it creates or updates. `emailbison.reply_send` is `once`, since
// a second call sends a second message. Choose by what a repeat does, not by the side effect
// column.
constexpr bool once = false;  // creates something new on each call

// clang-format off
const MethodSummary summaries[] = {
    {none, "leadmagic", "email_finder", "Finds a person's work email from their name and company domain or name.", cap(K::work_email), true, S::read},
    {none, "leadmagic", "email_validation", "Checks whether an email address can receive mail and returns its verdict.", cap(K::email_verdict), true, S::read},
    {none, "leadmagic", "profile_search", "Returns a person's profile from their LinkedIn profile URL.", cat(C::enrich_person), true, S::read},
    {none, "leadmagic", "email_from_profile", "Finds a person's work email from their LinkedIn profile URL.", cap(K::work_email), true, S::read},
    {none, "leadmagic", "mobile_finder", "Finds a person's mobile number from their LinkedIn profile URL or work email.", cap(K::phone), true, S::read},
    {none, "leadmagic", "company_search", "Returns a company's profile from its domain, name or LinkedIn URL.", cat(C::enrich_company), true, S::read},
    {none, "leadmagic", "job_change_detector", "Tells whether a person has changed jobs since their LinkedIn profile was read.", cat(C::signal), true, S::read},
    {none, "leadmagic", "role_finder", "Finds the person holding a job title at a company.", cat(C::search_people), true, S::read},
    {none, "leadmagic", "profile_lookup", "Finds a person's LinkedIn profile from their work email.", cat(C::enrich_person), true, S::read},
    {none, "leadmagic", "technographics", "Lists the technologies a company's website uses from its domain.", cat(C::signal), true, S::read},
    {none, "bounceban", "email_validation", "Checks whether an email address can receive mail, catch-all domains included.", cap(K::email_verdict), true, S::read},
    {none, "reoon", "email_validation_quick", "Checks an email address's syntax, domain and mail server quickly.", cap(K::email_verdict), true, S::read},
    {none, "reoon", "email_validation", "Checks whether an email address can receive mail by asking its mail server.", cap(K::email_verdict), true, S::read},
    {none, "millionverifier", "email_validation", "Checks whether an email address can receive mail and returns its verdict.", cap(K::email_verdict), true, S::read},
    {none, "findymail", "email_finder", "Finds a person's work email from their full name and company domain.", cap(K::work_email), true, S::read},
    {none, "findymail", "email_finder_linkedin", "Finds a person's work email from their LinkedIn profile URL.", cap(K::work_email), true, S::read},
    {none, "findymail", "email_validation", "Checks whether an email address can receive mail.", cap(K::email_verdict), true, S::read},
    {none, "findymail", "phone_finder", "Finds a person's phone number from their LinkedIn profile URL.", cap(K::phone), true, S::read},
    {none, "findymail", "reverse_email_lookup", "Returns the person behind an email address.", cat(C::enrich_person), true, S::read},
    {none, "findymail", "company_lookup", "Returns a company's profile from its domain or LinkedIn URL.", cat(C::enrich_company), true, S::read},
    {none, "findymail", "tech_lookup", "Lists the technologies a company's website uses from its domain.", cat(C::signal), true, S::read},
    {none, "prospeo", "enrich_person", "Finds a person's work email and profile from their name and company website.", cap(K::work_email), true, S::read},
    {none, "prospeo", "enrich_person_linkedin", "Finds a person's work email and profile from their LinkedIn profile URL.", cap(K::work_email), true, S::read},
    {none, "prospeo", "enrich_person_email", "Returns the person behind a work email address.", cat(C::enrich_person), true, S::read},
    {none, "prospeo", "enrich_company", "Returns a company's profile from its website, name or LinkedIn URL.", cat(C::enrich_company), true, S::read},
    {none, "icypeas", "email_finder", "Finds a person's work email from their first and last name and company domain or name.", cap(K::work_email), true, S::read},
    {none, "icypeas", "email_validation", "Checks whether an email address can receive mail.", cap(K::email_verdict), true, S::read},
    {none, "icypeas", "reverse_email_lookup", "Returns the person and profile behind an email address.", cat(C::enrich_person), true, S::read},
    {none, "serper", "search", "Imports web results for a query as table rows.", cat(C::search_web), true, S::search},
    {none, "serper", "maps", "Imports places found on maps for a query as table rows.", cat(C::search_maps), true, S::search},
    {none, "serper", "reviews", "Imports the reviews of a place as table rows.", cat(C::search_reviews), true, S::search},
    {10, "serper", "search_row", "Returns the top web results for a query into this row.", cat(C::search_web), true, S::search},
    {10, "serper", "maps_row", "Returns the top places on maps for a query into this row.", cat(C::search_maps), true, S::search},
    {20, "serper", "reviews_row", "Returns a place's latest reviews into this row.", cat(C::search_reviews), true, S::search},
    {50, "blitz", "find_people", "Imports people matching person and company filters as table rows.", cat(C::search_people), true, S::search},
    {none, "blitz", "find_work_email", "Finds a person's work email from their LinkedIn profile URL.", cap(K::work_email), true, S::read},
    {50, "blitz", "company_search", "Imports companies matching company filters as table rows.", cat(C::search_company), true, S::search},
    {none, "blitz", "find_phone", "Finds a person's mobile or direct phone from their LinkedIn profile URL.", cap(K::phone), true, S::read},
    {none, "blitz", "person_enrichment", "Returns a person's profile and career from their LinkedIn profile URL.", cat(C::enrich_person), true, S::read},
    {none, "blitz", "company_enrichment", "Returns a company's profile from its LinkedIn URL.", cat(C::enrich_company), true, S::read},
    {100, "leadocean", "find_leads", "Imports people matching search filters as table rows.", cat(C::search_people), true, S::search},
    {100, "leadocean", "find_companies", "Imports companies matching search filters as table rows.", cat(C::search_company), true, S::search},
    {none, "leadocean", "get_lead", "Returns a person's record by its id.", cat(C::enrich_person), true, S::read},
    {none, "leadocean", "get_company", "Returns a company's record by its id.", cat(C::enrich_company), true, S::read},
    {none, "leadocean", "lookup_personal_email", "Finds a person's personal email from their profile.", cat(C::enrich_person), true, S::read},
    {none, "leadocean", "lookup_phone", "Finds a person's phone number from their profile.", cap(K::phone), true, S::read},
    {none, "leadocean", "reverse_lookup", "Returns the person behind an email address.", cat(C::enrich_person), true, S::read},
    {none, "theirstack", "find_jobs", "Imports job postings matching search filters as table rows.", cat(C::search_jobs), true, S::search},
    {none, "theirstack", "find_companies", "Imports companies matching job and technology filters as table rows.", cat(C::search_company), true, S::search},
    {none, "theirstack", "company_technographics", "Lists the technologies a company uses from its domain.", cat(C::signal), true, S::read},
    {150, "apify", "maps_search", "Imports places found on maps for a search as table rows.", cat(C::search_maps), true, S::search},
    {none, "apify", "website_contacts", "Collects the emails, phones and social links a website shows.", cat(C::enrich_company), true, S::read},
    {none, "apify", "linkedin_profile", "Returns a person's public profile from their LinkedIn profile URL.", cat(C::enrich_person), true, S::read},
    {none, "datagma", "enrich_person", "Returns a person's profile from their name and company or profile URL.", cat(C::enrich_person), true, S::read},
    {none, "datagma", "enrich_company", "Returns a company's profile from its domain or name.", cat(C::enrich_company), true, S::read},
    {none, "datagma", "phone_finder", "Finds a person's phone number from their LinkedIn profile URL or email.", cap(K::phone), true, S::read},
    {none, "zenrows", "scrape", "Fetches a web page and returns its content.", cat(C::web_scrape), true, S::read},
    {none, "zenrows", "extract_css", "Fetches a web page and returns the text its CSS selectors pick.", cat(C::web_scrape), true, S::read},
    {none, "zenrows", "page_data", "Fetches a web page and returns its structured data.", cat(C::web_scrape), true, S::read},
    {100, "aiark", "search_people", "Imports people matching search filters as table rows.", cat(C::search_people), true, S::search},
    {100, "aiark", "search_companies", "Imports companies matching search filters as table rows.", cat(C::search_company), true, S::search},
    {none, "aiark", "export_person", "Returns a person's full profile from their LinkedIn profile URL.", cat(C::enrich_person), true, S::read},
    {none, "aiark", "mobile_phone_finder", "Finds a person's mobile number from their LinkedIn profile URL.", cap(K::phone), true, S::read},
    {none, "adyntel", "meta_ads", "Lists the ads a company runs on Meta from its domain or page.", cat(C::signal), true, S::read},
    {none, "adyntel", "google_ads", "Lists the ads a company runs on Google from its domain.", cat(C::signal), true, S::read},
    {none, "adyntel", "linkedin_ads", "Lists the ads a company runs on LinkedIn from its domain or page.", cat(C::signal), true, S::read},
    {none, "adyntel", "tiktok_ads", "Lists the ads a company runs on TikTok from its name or domain.", cat(C::signal), true, S::read},
    {none, "adyntel", "domain_keywords", "Lists the search keywords a company's domain ranks or bids for.", cat(C::signal), true, S::read},
    {none, "zevadev", "send_row", "Writes this row's chosen fields as a row of another table; a re-run updates the row it wrote.", cat(C::other), true, S::write},
    {none, "zevadev", "send_list", "Writes each item of a JSON list in this row as a row of another table; a re-run updates the rows it wrote.", cat(C::other), true, S::write},
    {none, "zevadev", "find_rows", "Finds the rows of another table whose field matches this row's value and returns the count and up to 10 rows.", cat(C::other), true, S::read},
    {none, "emailbison", "campaign_create", "Creates an outbound campaign with a name.", cat(C::sequencer_campaign), once, S::write},
    {none, "emailbison", "campaign_update", "Changes a campaign's settings such as tracking and daily limits.", cat(C::sequencer_campaign), true, S::write},
    {none, "emailbison", "campaign_list", "Lists the workspace's campaigns.", cat(C::sequencer_campaign), true, S::search},
    {none, "emailbison", "campaign_get", "Returns a campaign by its id.", cat(C::sequencer_campaign), true, S::read},
    {none, "emailbison", "lead_list", "Lists the workspace's leads.", cat(C::sequencer_lead), true, S::search},
    {none, "emailbison", "lead_get", "Returns a lead by its id or email.", cat(C::sequencer_lead), true, S::read},
    {none, "emailbison", "sender_list", "Lists the sender mailboxes of the workspace.", cat(C::sequencer_admin), true, S::search},
    {none, "emailbison", "sender_get", "Returns a sender mailbox by its id.", cat(C::sequencer_admin), true, S::read},
    {none, "emailbison", "reply_list", "Lists the replies received in the inbox.", cat(C::sequencer_inbox), true, S::search},
    {none, "emailbison", "reply_thread", "Returns the conversation a reply belongs to.", cat(C::sequencer_inbox), true, S::read},
    {none, "emailbison", "tags_list", "Lists the workspace's tags.", cat(C::sequencer_admin), true, S::search},
    {none, "emailbison", "custom_variables_list", "Lists the workspace's custom variables.", cat(C::sequencer_admin), true, S::search},
    {none, "emailbison", "reply_template_list", "Lists the saved reply templates.", cat(C::sequencer_inbox), true, S::search},
    {none, "emailbison", "custom_variables_create", "Creates a custom variable of the workspace.", cat(C::sequencer_admin), once, S::write},
    {none, "emailbison", "lead_create", "Creates a lead from this row's email, name and fields.", cat(C::sequencer_lead), once, S::write},
    {none, "emailbison", "lead_update", "Changes a lead's fields.", cat(C::sequencer_lead), true, S::write},
    {none, "emailbison", "lead_enroll", "Creates or updates a lead and adds it to a campaign.", cat(C::sequencer_lead), true, S::write},
    {none, "emailbison", "lead_add_to_campaign", "Adds existing leads to a campaign by their ids.", cat(C::sequencer_lead), true, S::write},
    {none, "emailbison", "campaign_pause", "Pauses a campaign.", cat(C::sequencer_campaign), true, S::write},
    {none, "emailbison", "campaign_resume", "Starts or resumes a campaign.", cat(C::sequencer_campaign), true, S::write},
    {none, "emailbison", "campaign_schedule_create", "Sets the days, hours and time zone a campaign sends in.", cat(C::sequencer_campaign), once, S::write},
    {none, "emailbison", "sender_attach", "Attaches sender mailboxes to a campaign.", cat(C::sequencer_admin), true, S::write},
    {none, "emailbison", "sender_remove", "Removes sender mailboxes from a campaign.", cat(C::sequencer_admin), true, S::destructive},
    {none, "emailbison", "sequence_create", "Writes a campaign's sequence steps and variants in one call.", cat(C::sequencer_campaign), once, S::write},
    {none, "emailbison", "sequence_update", "Rewrites every step of a campaign's sequence by their ids.", cat(C::sequencer_campaign), true, S::write},
    {none, "emailbison", "reply_send", "Sends a reply to a received message.", cat(C::sequencer_inbox), once, S::write},
    {none, "emailbison", "reply_compose", "Sends a new message from a sender mailbox.", cat(C::sequencer_inbox), once, S::write},
    {none, "emailbison", "reply_forward", "Forwards a received message.", cat(C::sequencer_inbox), once, S::write},
    {none, "emailbison", "mark_read", "Marks a reply as read.", cat(C::sequencer_inbox), true, S::write},
    {none, "emailbison", "mark_unread", "Marks a reply as unread.", cat(C::sequencer_inbox), true, S::write},
    {none, "emailbison", "mark_interested", "Marks a reply as interested.", cat(C::sequencer_inbox), true, S::write},
    {none, "emailbison", "mark_not_interested", "Marks a reply as not interested.", cat(C::sequencer_inbox), true, S::write},
    {none, "anthropic", "generate", "Answers a prompt with text, optionally searching the web.", cat(C::ai_generate), true, S::read},
    {none, "anthropic", "extract", "Answers a prompt with JSON of a given schema.", cat(C::ai_extract), true, S::read},
    {none, "openai", "generate", "Answers a prompt with text, optionally searching the web.", cat(C::ai_generate), true, S::read},
    {none, "openai", "extract", "Answers a prompt with JSON of a given schema.", cat(C::ai_extract), true, S::read},
    {10, "parallel", "search", "Researches an objective on the web and returns sources with excerpts.", cat(C::ai_research), true, S::search},
    {none, "spider", "scrape", "Fetches a web page and returns its content as markdown or text.", cat(C::web_scrape), true, S::read},
    {none, "instantly", "verify_email", "Checks whether an email address can receive mail.", cap(K::email_verdict), true, S::read},
    {none, "instantly", "lead_find", "Lists the leads matching a search or campaign.", cat(C::sequencer_lead), true, S::search},
    {none, "instantly", "lead_add_to_campaign", "Adds this row's person as a lead to a campaign.", cat(C::sequencer_lead), once, S::write},
    {none, "instantly", "leads_bulk_add", "Adds up to 1000 leads to a campaign or lead list in one call.", cat(C::sequencer_lead), once, S::write},
    {none, "instantly", "lead_update", "Changes a lead's fields.", cat(C::sequencer_lead), true, S::write},
    {none, "instantly", "campaign_list", "Lists the workspace's campaigns.", cat(C::sequencer_campaign), true, S::search},
    {none, "instantly", "campaign_create", "Creates a campaign with its schedule, sequence and mailboxes.", cat(C::sequencer_campaign), once, S::write},
    {none, "instantly", "campaign_activate", "Starts a campaign.", cat(C::sequencer_campaign), true, S::write},
    {none, "instantly", "campaign_pause", "Pauses a campaign.", cat(C::sequencer_campaign), true, S::write},
    {none, "instantly", "lead_lists_list", "Lists the workspace's lead lists.", cat(C::sequencer_lead), true, S::search},
    {none, "instantly", "tag_list", "Lists the workspace's tags.", cat(C::sequencer_admin), true, S::search},
    {none, "smartlead", "lead_lookup", "Returns a lead by its email.", cat(C::sequencer_lead), true, S::read},
    {100, "smartlead", "lead_status_in_campaign", "Lists a campaign's leads with their status.", cat(C::sequencer_lead), true, S::search},
    {none, "smartlead", "campaign_list", "Lists the account's campaigns.", cat(C::sequencer_campaign), true, S::search},
    {none, "smartlead", "campaign_create", "Creates a campaign with a name, for a client when white-label.", cat(C::sequencer_campaign), once, S::write},
    {none, "smartlead", "campaign_set_status", "Starts, pauses or stops a campaign.", cat(C::sequencer_campaign), true, S::write},
    {none, "smartlead", "leads_add_to_campaign", "Adds up to 400 leads to a campaign in one call.", cat(C::sequencer_lead), once, S::write},
    {none, "smartlead", "lead_add_to_campaign", "Adds this row's person as a lead to a campaign.", cat(C::sequencer_lead), once, S::write},
    {none, "smartlead", "lead_update", "Changes a lead's fields in a campaign.", cat(C::sequencer_lead), true, S::write},
    {none, "smartlead", "lead_update_category", "Sets a lead's category in a campaign.", cat(C::sequencer_lead), true, S::write},
    {none, "smartlead", "lead_remove", "Removes a lead from a campaign.", cat(C::sequencer_lead), true, S::destructive},
    {none, "smartlead", "client_list", "Lists the clients of a white-label account.", cat(C::sequencer_admin), true, S::search},
    {none, "smartlead", "lead_category_list", "Lists the lead categories.", cat(C::sequencer_admin), true, S::search},
    {none, "exa", "answer", "Answers a question from web sources and cites them.", cat(C::ai_research), true, S::read},
    {none, "exa", "contents", "Returns the text of web pages by their URLs.", cat(C::web_scrape), true, S::read},
    {100, "exa", "search", "Imports web pages matching a query as table rows.", cat(C::search_web), true, S::search},
    {none, "custom_http", "request", "Calls the HTTPS API the user configured for this column with their own key.", cat(C::other), once, S::write},
    {50, "zevadev", "people_search", "Imports people matching person and company filters on Zevadev credits.", cat(C::search_people), true, S::search},
    {50, "zevadev", "company_search", "Imports companies matching company filters on Zevadev credits.", cat(C::search_company), true, S::search},
    {none, "zevadev", "find_work_email", "Finds a person's work email from their LinkedIn profile URL on Zevadev credits.", cap(K::work_email), true, S::read},
    {none, "zevadev", "find_phone", "Finds a person's mobile or direct phone from their LinkedIn profile URL on Zevadev credits.", cap(K::phone), true, S::read},
    {none, "zevadev", "person_enrichment", "Returns a person's profile and career from their LinkedIn profile URL on Zevadev credits.", cat(C::enrich_person), true, S::read},
    {none, "zevadev", "company_enrichment", "Returns a company's profile from its LinkedIn URL on Zevadev credits.", cat(C::enrich_company), true, S::read},
};
// clang-format on

constexpr std::string_view emailbison_guide = R"(# EmailBison

A campaign has one sequence of steps; a variant is a sibling step. Senders and custom variables belong to the workspace.

## Roles

- campaign.create: `emailbison.campaign_create` (type `outbound`).
- campaign.settings: `emailbison.campaign_update` (`plain_text`, `open_tracking`, daily limits).
- campaign.schedule: `emailbison.campaign_schedule_create` (day booleans, `HH:MM` times, a time zone from the vendor's list).
- campaign.mailboxes: `emailbison.sender_list` to resolve names to ids, then `emailbison.sender_attach`.
- sequence.write: `emailbison.sequence_create`, all steps and variants in one call; every step has `email_subject`, `email_body`, `order` and `wait_in_days` (at least 1); a variant is a step with `variant: true` naming its base step.
- sequence.read: n/a, so an existing sequence is not edited.
- variable.create: `emailbison.custom_variables_list` first, then `emailbison.custom_variables_create` only for the missing ones.
- lead.push: two enrichment columns, `emailbison.lead_create` (writes the lead id) then `emailbison.lead_add_to_campaign` with the campaign id fixed; map every variable the copy uses to a column (a lead field by its input, a custom one as `custom_variables.<name>`).
- campaign.launch: `emailbison.campaign_resume`; pause with `emailbison.campaign_pause`.

## Copy syntax

Variables are upper case in single braces, as in {FIRST_NAME}. Any variable other than the built-in ones must exist as a custom variable: a sequence write is refused until the custom variable list ran in the same chat and listed it, or it was created. Spintax uses the same braces with pipes, as in {Hi|Hello}: the pipe alone tells spintax from a variable. Double braces are another vendor's syntax and are refused.

## Pitfalls

- The custom variable list reads one page; when it reports `complete: false`, show a variable missing from it to the person as unverified and ask before creating it.
- `emailbison.sequence_update` needs every step's `id` and the full step list; never send a partial list.
)";

// Several facts in this text are repeated as data in the `instantly` row of `profiles`: double
// braces, the RANDOM opening, the pipe before a fallback and the limit of 1000 leads. Change both
// together. The actions named here must also match method names in `summaries`, such as
// `campaign_activate`. The raw string ends at the first closing parenthesis directly followed by a
// double quote, so the text cannot contain that pair.
constexpr std::string_view instantly_guide = R"(# Instantly

One campaign carries its schedule, its sequence (`sequences[0]`), the steps, the variants of each step and the sending mailboxes. Leads join a campaign or a lead list.

## Roles

- campaign.create, campaign.settings (`text_only`, `open_tracking`), campaign.schedule (`campaign_schedule`), campaign.mailboxes (`email_list` addresses) and sequence.write (`sequences`): `instantly.campaign_create`, all in one call. There is no update action, so prefer one complete create.
- sequence.read: n/a.
- variable.create: n/a (custom variables are per lead).
- lead.push: `instantly.lead_add_to_campaign` in an enrichment column, or `instantly.leads_bulk_add` for up to 1000 leads in one call.
- campaign.launch: `instantly.campaign_activate`; pause with `instantly.campaign_pause`.

## Copy syntax

Variables use double braces and are case-sensitive, as in {{firstName}}; a fallback follows a pipe inside the braces, as in {{firstName|there}}. Spintax needs the RANDOM keyword inside double braces, as in {{RANDOM|Hi|Hello}}; without it the first option may be skipped. Single braces are refused.

## Pitfalls

- Only the first element of `sequences` is used.
- Each step needs at least one variant with `subject` and `body`.
- The body is HTML: use <br/> for line breaks.
- Time zones come from the vendor's own list.
)";

// The `smartlead` row of `profiles` repeats the brace styles and the limit of 400 leads, and its
// `paused_only` edit mode matches the pitfall about active campaigns. The roles marked n/a agree
// with `summaries`, which has no Smartlead method for settings, schedules, mailboxes or sequences.
// When such a method is added there, this text has to change as well, or it will go on sending the
// user to the vendor's application.
constexpr std::string_view smartlead_guide = R"(# Smartlead

A campaign has settings, a schedule, sequences of steps and e-mail accounts; leads belong to a campaign; clients group campaigns on white-label accounts.

## Roles

- campaign.create: `smartlead.campaign_create` (a name, and a client when white-label, listed by `smartlead.client_list`).
- campaign.settings, campaign.schedule, campaign.mailboxes, sequence.write: n/a today; the user does them in the vendor's application, so say plainly which roles remain before launch.
- sequence.read: n/a.
- variable.create: n/a (custom fields are per lead).
- lead.push: `smartlead.lead_add_to_campaign`, or `smartlead.leads_add_to_campaign` for up to 400 leads in one call.
- campaign.launch: `smartlead.campaign_set_status` with `START`; `PAUSED` pauses.

## Copy syntax

Variables use double braces, as in {{first_name}}. Spintax uses single braces with pipes, as in {Hi|Hello}.

## Pitfalls

- Sequences cannot change while the campaign is `ACTIVE`: pause first, then resume.
- Lead categories (`smartlead.lead_category_list`) are global and custom; set them with `smartlead.lead_update_category`.
)";

// Names are written without braces and in upper case, the form the guide gives for variables; the
// braces are in the profile row. According to the guide, a variable outside the built-in ones must
// exist as a custom variable before a sequence is written, so a name added here by mistake would
// pass for one that needs no such step.
constexpr std::string_view emailbison_variables[] = {
    "FIRST_NAME", "LAST_NAME", "EMAIL", "TITLE", "COMPANY", "NOTES", "SENDER_FULL_NAME"};

// Values are matched to members by position, and neighbouring strings share a type, so two swapped
// by mistake still compile. The first pair of brace strings encloses a variable and the second
// encloses spintax. EmailBison uses the same braces for both, so the pipe has to tell {Hi|Hello}
// from {FIRST_NAME}. Instantly also puts a pipe before a fallback, so there the RANDOM opening
// makes the difference. In Smartlead the spintax brace is the start of the variable braces, so a
// scan must try the longer opening first.
const SequencerProfile profiles[] = {
    {std::nullopt, "{", "}", "{", "}", '|', std::nullopt, true, "emailbison", emailbison_guide,
     "custom_variables_list", "custom_variables_create", emailbison_variables,
     SequenceVariants::steps_as_variants, SequenceEdit::in_place_by_id},
    {1000, "{{", "}}", "{{RANDOM", "}}", '|', '|', false, "instantly", instantly_guide,
     std::nullopt, std::nullopt, {}, SequenceVariants::variants_array, SequenceEdit::replace_whole},
    {400, "{{", "}}", "{", "}", '|', std::nullopt, false, "smartlead", smartlead_guide,
     std::nullopt, std::nullopt, {}, SequenceVariants::none, SequenceEdit::paused_only},
};

// `find_rows` belongs to this group although its summary gives it the side effect `read`, so the
// list cannot be derived from the side effects in `summaries`. The other `zevadev` methods there,
// such as `find_work_email`, are not part of it.
const MethodRef write_back[] = {
    {"zevadev", "send_row"}, {"zevadev", "send_list"}, {"zevadev", "find_rows"}};

using O = OutcomeClass;

// The first string of each entry is the key that the input maps below refer to in their second
// column, so a renamed key must be renamed there too. `full_name` and `linkedin_url` are flagged
// false because single members use them: Findymail takes the full name and Blitz the profile URL,
// while Icypeas and Prospeo work from the first name, last name and domain.
const WaterfallPackInput finder_inputs[] = {{"first_name", "First name", true},
                                            {"last_name", "Last name", true},
                                            {"domain", "Domain", true},
                                            {"full_name", "Full name", false},
                                            {"linkedin_url", "LinkedIn URL", false}};
// Every member needs a row in `input_maps` under the same provider and method, which connects the
// pack's inputs to the method's own names. The reverse is not needed: `leadmagic.email_finder` has
// a map but is not a member of this pack.
const MethodRef finder_members[] = {{"blitz", "find_work_email"},
                                    {"icypeas", "email_finder"},
                                    {"findymail", "email_finder"},
                                    {"prospeo", "enrich_person"}};
// A catch-all domain accepts mail for any mailbox name, so such a result does not prove that the
// mailbox exists. It is accepted by default, and the stricter set below leaves it out.
const OutcomeClass finder_accept[] = {O::valid, O::catch_all};
// Goes with the label "Only accept valid emails" in `packs`. It should stay a subset of
// `finder_accept`, as the label promises a narrower choice and not a different one.
const OutcomeClass finder_strict[] = {O::valid};

// Both inputs are flagged false since either can lead to a number, but they do not reach the same
// members. `leadmagic.mobile_finder` maps both, whereas the Findymail and Blitz maps know the
// profile URL alone. A row with just a work email therefore gives LeadMagic something to work with
// and the other two nothing.
const WaterfallPackInput phone_inputs[] = {{"linkedin_url", "LinkedIn URL", false},
                                           {"work_email", "Work email", false}};
// `datagma.phone_finder` and `aiark.mobile_phone_finder` have input maps as well but are not
// members here. Adding either would need just a line in this list, as their maps already use this
// pack's keys.
const MethodRef phone_members[] = {
    {"leadmagic", "mobile_finder"}, {"findymail", "phone_finder"}, {"blitz", "find_phone"}};
// There is one accepted outcome and so nothing to narrow, which is why the phone pack has neither
// a strict set nor a label for one.
const OutcomeClass phone_accept[] = {O::valid};

// All the validation maps share this one key through the `email` map, so renaming it here means
// changing that map too.
const WaterfallPackInput validation_inputs[] = {{"email", "Email", true}};
// Reoon takes part with its full check, which asks the mail server; `email_validation_quick` has
// no input map and could not join without one. `millionverifier.email_validation` is mapped but
// not listed.
const MethodRef validation_members[] = {{"leadmagic", "email_validation"},
                                        {"bounceban", "email_validation"},
                                        {"reoon", "email_validation"},
                                        {"findymail", "email_validation"},
                                        {"icypeas", "email_validation"}};
// An address found to be invalid is as much an answer as a valid one, so both are accepted.
// `catch_all` is left out, unlike in the finder pack, because it does not settle whether the
// mailbox exists. Taking `invalid` out would make a clear refusal count as no answer.
const OutcomeClass validation_accept[] = {O::valid, O::invalid};

// The strict set and its label belong together: the finder pack has both, and the other two packs
// have neither. The strict set is held as a span over the array above, not as a copy, so that
// array must have static lifetime. The last member says which kind of result a pack delivers and
// has to agree with what its members return.
const WaterfallPack packs[] = {
    {finder_inputs, finder_members, finder_accept, std::span<const OutcomeClass>(finder_strict),
     "Only accept valid emails", ResultCapability::email_finder},
    {phone_inputs, phone_members, phone_accept, std::nullopt, std::nullopt,
     ResultCapability::phone_finder},
    {validation_inputs, validation_members, validation_accept, std::nullopt, std::nullopt,
     ResultCapability::email_validation},
};

using I = WaterfallInputMapEntry;
// In each entry of the maps the first string is the method's own input name and the second is the
// pack's key. Here the pack's `linkedin_url` is sent as `person_linkedin_url`. Both Blitz methods
// share the map, so a change for one affects the other.
const I linkedin_person[] = {{"person_linkedin_url", "linkedin_url", true}};
// Both entries are flagged false because the method can work from either the profile URL or the
// work email, matching the phone pack, where neither input is flagged true.
const I leadmagic_mobile[] = {{"profile_url", "linkedin_url", false},
                              {"work_email", "work_email", false}};
// The names are the same on both sides, but the entry is still needed to say which input is used.
// Three methods share it: two from Findymail and `prospeo.enrich_person_linkedin`.
const I linkedin_url[] = {{"linkedin_url", "linkedin_url", true}};
// Offers the same two ways in as the LeadMagic map, but this provider calls the address `email`,
// so the two maps cannot be merged.
const I datagma_phone[] = {{"profile_url", "linkedin_url", false}, {"email", "work_email", false}};
// This provider names the profile URL just `linkedin`. As it is the method's single mapped input,
// it is flagged true.
const I aiark_mobile[] = {{"linkedin", "linkedin_url", true}};
// Shared by the six validation rows of `input_maps`. A provider that names its input differently
// needs a map of its own, not a change to this one.
const I email[] = {{"email", "email", true}};
// Findymail takes the name as one string, so it is fed from `full_name`, which the finder pack
// flags false. The map does not join `first_name` and `last_name`: a row holding just those two
// leaves the `name` input without a source.
const I findymail_finder[] = {{"name", "full_name", true}, {"domain", "domain", true}};
// `domain_or_company` accepts either form by its name, but the pack has no company name key, so
// the domain feeds it. The name inputs are spelled without an underscore, which keeps this map
// apart from the LeadMagic one.
const I icypeas_finder[] = {{"firstname", "first_name", true},
                            {"lastname", "last_name", true},
                            {"domain_or_company", "domain", true}};
// The domain is flagged true because LeadMagic refuses an e-mail search that has no company, and
// `leadmagic_error_code` reports that refusal as `input_missing`. The provider would also take a
// company name, but the pack has no such key.
const I leadmagic_finder[] = {{"first_name", "first_name", true},
                              {"last_name", "last_name", true},
                              {"domain", "domain", true}};
// Uses the same input name as the LeadMagic mobile map, but flagged true: there the work email can
// stand in for the profile URL, while here nothing else identifies the person.
const I profile_url[] = {{"profile_url", "linkedin_url", true}};
// The pack's `domain` goes out as `company_website`, the input name of this method. The profile
// URL variant of the method uses the shared `linkedin_url` map instead.
const I prospeo_person[] = {{"first_name", "first_name", true},
                            {"last_name", "last_name", true},
                            {"company_website", "domain", true}};

// A row is identified by provider and method together, since one method name occurs under several
// providers: `email_validation` appears six times. No pair is repeated, and a second row for the
// same pair would be ambiguous. All twelve pack members have a row here. The other seven rows,
// such as `datagma.phone_finder`, belong to no built-in pack but use the same keys, so those
// methods can be fed from the same inputs.
const WaterfallInputMap input_maps[] = {
    {"blitz", "find_work_email", linkedin_person},
    {"blitz", "find_phone", linkedin_person},
    {"leadmagic", "mobile_finder", leadmagic_mobile},
    {"findymail", "phone_finder", linkedin_url},
    {"datagma", "phone_finder", datagma_phone},
    {"aiark", "mobile_phone_finder", aiark_mobile},
    {"leadmagic", "email_validation", email},
    {"bounceban", "email_validation", email},
    {"reoon", "email_validation", email},
    {"millionverifier", "email_validation", email},
    {"findymail", "email_validation", email},
    {"icypeas", "email_validation", email},
    {"findymail", "email_finder", findymail_finder},
    {"findymail", "email_finder_linkedin", linkedin_url},
    {"icypeas", "email_finder", icypeas_finder},
    {"leadmagic", "email_finder", leadmagic_finder},
    {"leadmagic", "email_from_profile", profile_url},
    {"prospeo", "enrich_person", prospeo_person},
    {"prospeo", "enrich_person_linkedin", linkedin_url},
};

// Ties together two names for one input of `exa.answer`. The entry names both provider and method,
// so the same words used as inputs of another method are not affected by it.
const InputAlias aliases[] = {{"exa", "answer", "outputSchema", "schema"}};

}  // namespace

// The arrays have internal linkage, so these functions are how other source files reach them. The
// span points at the array itself, stays valid until the program ends and takes its length from
// the array, so a new row needs no count to be updated.
std::span<const MethodSummary> method_summary_table() { return summaries; }
// A vendor is best found by its provider name, not by its position, because the row order carries
// no meaning that the code here relies on.
std::span<const SequencerProfile> sequencer_profile_table() { return profiles; }
// Holds provider and method names without further detail; the side effect and the description come
// from the `summaries` row with the same pair.
std::span<const MethodRef> write_back_method_table() { return write_back; }
// The packs refer to the arrays above, so a caller may keep the returned span without copying what
// the packs point to.
std::span<const WaterfallPack> waterfall_pack_table() { return packs; }
// To feed a pack member, look up its provider and method here, then read each pack key from the
// second column and send its value under the name in the first.
std::span<const WaterfallInputMap> waterfall_input_map_table() { return input_maps; }
// Holds a single row today, but callers should loop over the span so that further aliases take
// effect without a change on their side.
std::span<const InputAlias> input_alias_table() { return aliases; }

}  // namespace zevadev::connectors::detail
