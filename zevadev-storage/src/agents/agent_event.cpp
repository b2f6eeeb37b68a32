/*
 * Converts agent events between JSON and the typed variant, and kinds to and from their words. On
 * reading, read_content finds the "kind" tag, read_tag turns it into an index, and read_variant
 * fills the matching type through read_fields, which also checks for missing fields. to_json goes
 * the other way. One numbering ties this together: a kind's place in kKinds is also its enum
 * value, its place in the variant and its case in read_variant. The first error ends the reading,
 * and no half-filled event is returned.
 */
#include "zevadev/storage/agents/agent_event.hpp"

#include <array>
#include <span>

namespace zevadev::storage {

namespace json = platform::json;
using json::Reader;
using json::ReadResult;
namespace aec = agent_event_content;

namespace {

template <class T>
using Result = std::expected<T, json::Error>;

// For example, "tool" at place 1 is read by case 1 of read_variant and written when value.index()
// is 1. Reordering the words alone would store events under the wrong kind.
constexpr std::array<std::string_view, 6> kKinds = {"text",  "tool",   "permission",
                                                    "error", "status", "diagnostic"};
constexpr std::string_view kEnumName = "internally tagged enum AgentEventContent";

// In this and the following lists a field's place is the number its reader is given, and the
// required fields come first, because read_fields takes them as a count from the front. A new
// optional field therefore belongs at the end.
constexpr std::array<std::string_view, 2> kTextFields = {"role", "text"};
constexpr std::array<std::string_view, 6> kToolFields = {"name",   "status", "summary",
                                                         "input",  "output", "parent"};
constexpr std::array<std::string_view, 12> kPermissionFields = {
    "event_id",       "capability",     "summary",       "decision",
    "allow_session",  "allow_always",   "can_request_approval", "affected_count",
    "target_summary", "field_summary",  "formula_preview",      "credential_options"};
constexpr std::array<std::string_view, 2> kErrorFields = {"code", "message"};
constexpr std::array<std::string_view, 2> kStatusFields = {"state", "message"};
constexpr std::array<std::string_view, 2> kDiagnosticFields = {"source", "message"};
constexpr std::array<std::string_view, 2> kPreviewFields = {"expression", "rows"};
constexpr std::array<std::string_view, 3> kPreviewRowFields = {"label", "output", "error"};
constexpr std::array<std::string_view, 5> kCredentialFields = {"option_id", "source", "name",
                                                               "max_credits", "selected"};

// Unknown keys are skipped, and the object form relies on it: read_variant gets the whole object,
// where "kind" is still present but stands in none of the field lists.
json::RecordForm form(std::string_view name, std::span<const std::string_view> fields) {
    return json::RecordForm{name, fields, json::UnknownFields::Skip, true};
}

// The overloads of `into` let a field's own type choose how it is read. The target changes only
// once the value has been read without error.
ReadResult into(std::string& out, const Reader& r) {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.assign(*s);
    return {};
}
// Null means no value here. The overload for a plain string has no such case and hands null to
// read_string like any other value.
ReadResult into(std::optional<std::string>& out, const Reader& r) {
    if (r.value().is_null()) {
        out.reset();
        return {};
    }
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.emplace(*s);
    return {};
}
ReadResult into(bool& out, const Reader& r) {
    auto b = r.read_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    out = *b;
    return {};
}
ReadResult into(std::optional<std::uint32_t>& out, const Reader& r) {
    if (r.value().is_null()) {
        out.reset();
        return {};
    }
    auto n = r.read_u32();
    if (!n) return std::unexpected(std::move(n.error()));
    out = *n;
    return {};
}

// Reads a record whose fields are all set by `field`; the first `required` fields must be there.
template <std::size_t N, class F>
ReadResult read_fields(const Reader& r, std::string_view name,
                       const std::array<std::string_view, N>& fields, std::size_t required,
                       F&& field) {
    const auto shape = form(name, fields);
    auto read = r.read_record(shape, [&](std::size_t i, const Reader& value) -> ReadResult {
        return field(i, value);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // `*read` is what require_fields compares with `needed`. For a tool, N is 6 and `required` is
    // 3, so `needed` is true for name, status and summary and false for input, output and parent.
    // `required` must not exceed N, since it indexes `needed`.
    std::array<bool, N> needed{};
    for (std::size_t i = 0; i < required; ++i) needed[i] = true;
    return r.require_fields(shape, *read, needed);
}

Result<FormulaPreviewCardRow> read_preview_row(const Reader& r) {
    FormulaPreviewCardRow row;
    auto ok = read_fields(r, "struct FormulaPreviewCardRow", kPreviewRowFields, 2,
                          [&](std::size_t i, const Reader& v) -> ReadResult {
                              if (i == 0) return into(row.label, v);
                              if (i == 1) return into(row.output, v);
                              return into(row.error, v);
                          });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return row;
}

Result<FormulaPreviewCard> read_preview(const Reader& r) {
    FormulaPreviewCard card;
    auto ok = read_fields(
        r, "struct FormulaPreviewCard", kPreviewFields, 2,
        [&](std::size_t i, const Reader& v) -> ReadResult {
            if (i == 0) return into(card.expression, v);
            card.rows.clear();
            // A bad row stops the array and fails the card, and with it the permission event that
            // holds the card.
            return v.read_array("a sequence", [&](std::size_t, const Reader& item) -> ReadResult {
                auto row = read_preview_row(item);
                if (!row) return std::unexpected(std::move(row.error()));
                card.rows.push_back(std::move(*row));
                return {};
            });
        });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return card;
}

Result<CredentialOptionCard> read_credential(const Reader& r) {
    CredentialOptionCard card;
    // The count 3 makes option_id, source and name required; an option without max_credits or
    // selected is still accepted.
    auto ok = read_fields(r, "struct CredentialOptionCard", kCredentialFields, 3,
                          [&](std::size_t i, const Reader& v) -> ReadResult {
                              switch (i) {
                              case 0: return into(card.option_id, v);
                              case 1: return into(card.source, v);
                              case 2: return into(card.name, v);
                              case 3: return into(card.max_credits, v);
                              default: return into(card.selected, v);
                              }
                          });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return card;
}

// Fills the caller's event in place. After an error it may be half filled, and read_variant then
// drops it.
ReadResult read_permission(const Reader& r, aec::Permission& p) {
    return read_fields(
        r, "struct variant AgentEventContent::Permission", kPermissionFields, 3,
        [&](std::size_t i, const Reader& v) -> ReadResult {
            switch (i) {
            case 0: return into(p.event_id, v);
            case 1: return into(p.capability, v);
            case 2: return into(p.summary, v);
            case 3: return into(p.decision, v);
            case 4: return into(p.allow_session, v);
            case 5: return into(p.allow_always, v);
            case 6: return into(p.can_request_approval, v);
            case 7: return into(p.affected_count, v);
            case 8: return into(p.target_summary, v);
            case 9: return into(p.field_summary, v);
            // Null is handled here because read_preview reads only a card. A value that is present
            // but not a valid card is an error, not an absent preview.
            case 10: {
                if (v.value().is_null()) {
                    p.formula_preview.reset();
                    return {};
                }
                auto card = read_preview(v);
                if (!card) return std::unexpected(std::move(card.error()));
                p.formula_preview = std::move(*card);
                return {};
            }
            default:
                // There is no null case for the list: null goes to read_array like any other
                // value. to_json leaves the key out when there are no options.
                p.credential_options.clear();
                return v.read_array("a sequence",
                                    [&](std::size_t, const Reader& item) -> ReadResult {
                                        auto card = read_credential(item);
                                        if (!card) return std::unexpected(std::move(card.error()));
                                        p.credential_options.push_back(std::move(*card));
                                        return {};
                                    });
            }
        });
}

// Two string fields, both required.
template <class T>
ReadResult read_pair(const Reader& r, std::string_view name,
                     const std::array<std::string_view, 2>& fields, T& out,
                     std::string T::*first, std::string T::*second) {
    // The member pointers say where the two strings go, so the four variants made of two strings
    // share this reader. Place 0 in `fields` belongs to `first`; swapping the two pointers in a
    // call would swap the values without any error.
    return read_fields(r, name, fields, 2, [&](std::size_t i, const Reader& v) -> ReadResult {
        return into(i == 0 ? out.*first : out.*second, v);
    });
}

// Reads the variant `index` from `fields`: the object itself, or the array of the fields after
// the tag.
Result<AgentEventContent> read_variant(const Reader& fields, std::size_t index) {
    // `ok` takes the outcome of whichever case runs and is tested once after the switch, so a
    // value that a failed case moved into `out` is never returned.
    AgentEventContent out;
    ReadResult ok;
    switch (index) {
    case 0: {
        aec::Text t;
        ok = read_pair(fields, "struct variant AgentEventContent::Text", kTextFields, t,
                       &aec::Text::role, &aec::Text::text);
        out.value = std::move(t);
        break;
    }
    case 1: {
        aec::Tool t;
        ok = read_fields(fields, "struct variant AgentEventContent::Tool", kToolFields, 3,
                         [&](std::size_t i, const Reader& v) -> ReadResult {
                             switch (i) {
                             case 0: return into(t.name, v);
                             case 1: return into(t.status, v);
                             case 2: return into(t.summary, v);
                             case 3: return into(t.input, v);
                             case 4: return into(t.output, v);
                             default: return into(t.parent, v);
                             }
                         });
        out.value = std::move(t);
        break;
    }
    case 2: {
        aec::Permission p;
        ok = read_permission(fields, p);
        out.value = std::move(p);
        break;
    }
    case 3: {
        aec::Error e;
        ok = read_pair(fields, "struct variant AgentEventContent::Error", kErrorFields, e,
                       &aec::Error::code, &aec::Error::message);
        out.value = std::move(e);
        break;
    }
    case 4: {
        aec::Status s;
        ok = read_pair(fields, "struct variant AgentEventContent::Status", kStatusFields, s,
                       &aec::Status::state, &aec::Status::message);
        out.value = std::move(s);
        break;
    }
    default: {
        aec::Diagnostic d;
        ok = read_pair(fields, "struct variant AgentEventContent::Diagnostic", kDiagnosticFields,
                       d, &aec::Diagnostic::source, &aec::Diagnostic::message);
        out.value = std::move(d);
        break;
    }
    }
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<std::size_t> read_tag(const Reader& tag) {
    // The type is tested first, so a number or null is reported as a wrong type and not as an
    // unknown word. The match below is exact: "Text" is not "text".
    if (!tag.value().is_string()) return std::unexpected(tag.invalid_type("variant identifier"));
    const std::string& word = tag.value().as_string();
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == word) return i;
    }
    return std::unexpected(tag.locate(json::unknown_variant(word, kKinds)));
}

Result<AgentEventContent> read_content(const Reader& r) {
    const json::Value& v = r.value();
    // The array form has the tag first and then the fields in list order: ["text", "user", "hi"]
    // gives index 0, `rest` becomes ["user", "hi"], and the event gets role "user" and text "hi".
    if (v.is_array()) {
        const auto& items = v.items();
        if (items.empty()) return std::unexpected(r.locate(json::invalid_length(0, kEnumName)));
        auto index = read_tag(r.child(items[0]));
        if (!index) return std::unexpected(std::move(index.error()));
        // A copy without the tag, so that places count from 0 as in the field lists. It has to
        // live until read_variant returns, because the reader works on it.
        const json::Value rest = json::Value::array(json::Array(items.begin() + 1, items.end()));
        return read_variant(r.child(rest), *index);
    }
    if (!v.is_object()) return std::unexpected(r.invalid_type(kEnumName));
    const json::Member* tag = nullptr;
    // The tag may stand anywhere in the object. The loop doesn't stop at the first "kind", since a
    // second one is an error even when both hold the same word.
    for (const auto& member : v.members()) {
        if (member.key != "kind") continue;
        if (tag) return std::unexpected(r.member(member).locate(json::duplicate_field("kind")));
        tag = &member;
    }
    if (!tag) return std::unexpected(r.locate(json::missing_field("kind")));
    auto index = read_tag(r.member(*tag));
    if (!index) return std::unexpected(std::move(index.error()));
    return read_variant(r, *index);
}

json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value::string(*text) : json::Value::null();
}

json::Value preview_json(const FormulaPreviewCard& card) {
    json::Value rows = json::Value::array();
    for (const auto& row : card.rows) {
        json::Value item = json::Value::object();
        item.append("label", json::Value::string(row.label));
        item.append("output", json::Value::string(row.output));
        item.append("error", json::Value::boolean(row.error));
        rows.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out.append("expression", json::Value::string(card.expression));
    out.append("rows", std::move(rows));
    return out;
}

json::Value credential_json(const CredentialOptionCard& card) {
    json::Value out = json::Value::object();
    out.append("option_id", json::Value::string(card.option_id));
    out.append("source", json::Value::string(card.source));
    out.append("name", json::Value::string(card.name));
    // Left out when unset, unlike affected_count, which is written as null; the reader accepts
    // either form.
    if (card.max_credits) out.append("max_credits", json::Value::from_u64(*card.max_credits));
    out.append("selected", json::Value::boolean(card.selected));
    return out;
}

// Joins the lambdas into one visitor for std::visit. None of those in to_json is generic, so a new
// alternative in the variant doesn't compile until it has a lambda of its own.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

std::string_view agent_event_kind_text(AgentEventKind kind) noexcept {
    // Indexes without a check, so the value of `kind` must be below 6. The view points at static
    // text and stays valid.
    return kKinds[static_cast<std::size_t>(kind)];
}

// The inverse of agent_event_kind_text, with an exact, case-sensitive match; an unknown word gives
// nothing instead of a default kind.
std::optional<AgentEventKind> parse_agent_event_kind(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == text) return static_cast<AgentEventKind>(i);
    }
    return std::nullopt;
}

std::expected<AgentEventContent, json::Error> AgentEventContent::from_json(
    const json::Value& value) {
    // from_json_text ends in read_content as well, so a parsed value and JSON text are held to the
    // same rules.
    return read_content(Reader(value, json::Source::Tree));
}

std::expected<AgentEventContent, json::Error> AgentEventContent::from_json_text(
    std::string_view text) {
    return json::read_text(text, [](const Reader& r) { return read_content(r); });
}

json::Value AgentEventContent::to_json() const {
    json::Value out = json::Value::object();
    // The tag is appended first, its word picked by the index of the held alternative. The result
    // is the object form; the array form is only read, not written.
    out.append("kind", json::Value::string(std::string(kKinds[value.index()])));
    auto put = [&out](std::string key, std::string_view text) {
        out.append(std::move(key), json::Value::string(std::string(text)));
    };
    std::visit(
        Overloaded{
            [&](const aec::Text& t) {
                put("role", t.role);
                put("text", t.text);
            },
            [&](const aec::Tool& t) {
                put("name", t.name);
                put("status", t.status);
                put("summary", t.summary);
                // `input` and `output` are written as null when unset, but `parent` is left out. A
                // tool event with only its required fields ends in "input":null,"output":null and
                // has no "parent" key.
                out.append("input", optional_text(t.input));
                out.append("output", optional_text(t.output));
                if (t.parent) put("parent", *t.parent);
            },
            [&](const aec::Permission& p) {
                put("event_id", p.event_id);
                put("capability", p.capability);
                put("summary", p.summary);
                out.append("decision", optional_text(p.decision));
                out.append("allow_session", json::Value::boolean(p.allow_session));
                out.append("allow_always", json::Value::boolean(p.allow_always));
                out.append("can_request_approval", json::Value::boolean(p.can_request_approval));
                out.append("affected_count", p.affected_count
                                                 ? json::Value::from_u64(*p.affected_count)
                                                 : json::Value::null());
                out.append("target_summary", optional_text(p.target_summary));
                out.append("field_summary", optional_text(p.field_summary));
                // A missing preview and an empty option list leave no key at all, whereas the
                // optional values above keep theirs, with null when unset.
                if (p.formula_preview) out.append("formula_preview", preview_json(*p.formula_preview));
                if (!p.credential_options.empty()) {
                    json::Value list = json::Value::array();
                    for (const auto& card : p.credential_options) list.push_back(credential_json(card));
                    out.append("credential_options", std::move(list));
                }
            },
            [&](const aec::Error& e) {
                put("code", e.code);
                put("message", e.message);
            },
            [&](const aec::Status& s) {
                put("state", s.state);
                put("message", s.message);
            },
            [&](const aec::Diagnostic& d) {
                put("source", d.source);
                put("message", d.message);
            },
        },
        value);
    return out;
}

std::string AgentEventContent::to_json_text() const { return json::to_compact(to_json()); }

}  // namespace zevadev::storage
