/*
 * Mints and verifies signed preview tokens: the claims as JSON, base64url encoded, then a dot and
 * the encoded HMAC-SHA256 tag. Minting validates the claims, writes them and signs the bytes;
 * verifying goes the other way and parses the JSON only after the tag has matched. Both directions
 * run validate_preview_claims, so the same caps hold for what is issued and what is accepted.
 * Writer and reader must agree on the member names. The one piece of shared state is the process
 * key, drawn on first use; minting and verifying take their key as an argument.
 */
#include "zevadev/connector_kit/integration/preview_token.hpp"

#include <cstdlib>
#include <limits>
#include <type_traits>
#include <mutex>
#include <set>

#include "zevadev/model/ids.hpp"
#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;
using model::StorageError;

namespace {

// Both bounds are inclusive and are tested on minting as well as on verifying, so a freshly minted
// token is never refused for its length.
constexpr std::size_t kMinTokenLength = 32;
constexpr std::size_t kMaxTokenLength = 4096;
constexpr std::uint64_t kMaxEnrichmentCalls = 100000;
constexpr std::uint32_t kMaxPreviewRows = 100000;

// Indexed by the value of PreviewJobKind when writing, and the index is cast back when reading, so
// the order here must follow the enumerators. A reordering would turn one kind into another.
constexpr std::string_view kJobKindTexts[] = {"enrichment", "list_import", "provider_action"};

// One shared error for a bad length, encoding, signature or JSON shape, so the caller cannot tell
// which of these checks failed.
std::unexpected<StorageError> token_error() {
    return std::unexpected(StorageError::invalid_value("preview token"));
}

// Appends "key": for every member after the first.
class ClaimsWriter {
public:
    // Writes the opening brace at once and keeps a reference to out, so the string must outlive
    // the writer and finish must be called once to close the object.
    explicit ClaimsWriter(std::string& out) : out_(out) { out_.push_back('{'); }

    void key(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        json::write_string(name, out_);
        out_.push_back(':');
    }
    void text(std::string_view value) {
        // Bad UTF-8 does not stop the writing; it only makes finish return false, so the output
        // may be used only after finish has returned true.
        if (!json::is_valid_utf8(value)) ok_ = false;
        json::write_string(value, out_);
    }
    template <class Int>
    void integer(Int value) {
        out_ += std::to_string(value);
    }
    void optional_text(const std::optional<std::string>& value) {
        if (value) {
            text(*value);
        } else {
            out_ += "null";
        }
    }
    template <class Int>
    void optional_integer(const std::optional<Int>& value) {
        if (value) {
            integer(*value);
        } else {
            out_ += "null";
        }
    }
    // Lets other code append a value after key. What goes in this way bypasses the check in text,
    // so strings have to be checked by the caller.
    std::string& raw() { return out_; }
    bool finish() {
        out_.push_back('}');
        return ok_;
    }

private:
    std::string& out_;
    bool first_ = true;
    bool ok_ = true;
};

bool tree_is_utf8(const json::Value& root) {
    // An explicit stack keeps deep nesting off the call stack. The pointers stay valid because the
    // tree is not changed during the walk.
    std::vector<const json::Value*> stack{&root};
    while (!stack.empty()) {
        const json::Value* v = stack.back();
        stack.pop_back();
        if (v->is_string() && !json::is_valid_utf8(v->as_string())) return false;
        if (v->is_array()) {
            for (const auto& item : v->items()) stack.push_back(&item);
        } else if (v->is_object()) {
            for (const auto& m : v->members()) {
                if (!json::is_valid_utf8(m.key)) return false;
                stack.push_back(&m.value);
            }
        }
    }
    return true;
}

// ---- reading -------------------------------------------------------------------------------

struct Unreadable {};

// Null counts as absent for every optional member.
const json::Value* present(const json::Value* v) { return v == nullptr || v->is_null() ? nullptr : v; }

// Has three results: the error for a value that is not a string, an empty optional for an absent
// or null one, otherwise the text. A caller that requires the member must test both levels.
std::expected<std::optional<std::string>, Unreadable> read_text(const json::Value* v) {
    if (!present(v)) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(Unreadable{});
    return std::optional<std::string>{v->as_string()};
}

// False when present but not a whole number of the type's range.
template <class Int>
bool read_integer(const json::Value* v, std::optional<Int>& out) {
    // Cleared first, so an absent or unreadable member never leaves an earlier value in out.
    out.reset();
    if (!present(v)) return true;
    if (!v->is_number()) return false;
    if constexpr (std::is_signed_v<Int>) {
        auto n = v->as_i64();
        if (!n) return false;
        out = static_cast<Int>(*n);
    } else {
        auto n = v->as_u64();
        // For a 32-bit type 4294967295 is accepted and 4294967296 refused; without the range test
        // the cast would turn the latter into 0.
        if (!n || *n > std::numeric_limits<Int>::max()) return false;
        out = static_cast<Int>(*n);
    }
    return true;
}

// Looks members up by name, refusing a name given twice.
class Members {
public:
    static std::optional<Members> of(const json::Value& object) {
        if (!object.is_object()) return std::nullopt;
        std::set<std::string_view> seen;
        for (const auto& m : object.members()) {
            // With a repeated name the value in effect would depend on which one find returns, so
            // the whole object is refused. Only this level is checked, not the objects nested
            // inside it.
            if (!seen.insert(m.key).second) return std::nullopt;
        }
        return Members(object);
    }
    const json::Value* get(std::string_view key) const { return object_->find(key); }

private:
    // Only a pointer is kept, so the parsed object must outlive this view of it.
    explicit Members(const json::Value& object) : object_(&object) {}
    const json::Value* object_;
};

// Checks presence and types only; ranges and combinations are left to validate_preview_claims.
// Names it does not know are ignored, unless one is repeated.
std::expected<PreviewClaims, Unreadable> read_claims(const json::Value& root) {
    auto members = Members::of(root);
    if (!members) return std::unexpected(Unreadable{});
    PreviewClaims claims;
    const auto fail = std::unexpected(Unreadable{});

    if (const json::Value* b = present(members->get("credential_binding"))) {
        auto binding = Members::of(*b);
        if (!binding) return fail;
        auto id = read_text(binding->get("credential_id"));
        std::optional<std::int64_t> version;
        if (!id || !read_integer(binding->get("authority_version"), version)) return fail;
        // A binding whose two members are both absent is still kept as a binding; whether the pair
        // fits together is decided in validate_preview_claims.
        claims.credential_binding = PreviewCredentialBinding{std::move(*id), version};
    }
    // The two arrays are paired by index, so a new required text has to go into both at the same
    // place.
    std::string* required_texts[] = {&claims.workspace_id, &claims.intent_id, &claims.fingerprint,
                                     &claims.paid_call_preview_hash};
    std::string_view required_names[] = {"workspace_id", "intent_id", "fingerprint",
                                         "paid_call_preview_hash"};
    for (std::size_t i = 0; i < std::size(required_names); ++i) {
        auto text = read_text(members->get(required_names[i]));
        if (!text || !*text) return fail;
        *required_texts[i] = std::move(**text);
    }
    std::optional<std::uint64_t> max_calls;
    std::optional<std::int64_t> expires_at;
    if (!read_integer(members->get("max_calls"), max_calls) || !max_calls ||
        !read_integer(members->get("expires_at"), expires_at) || !expires_at) {
        return fail;
    }
    claims.max_calls = *max_calls;
    claims.expires_at = *expires_at;

    // An absent kind leaves the value that PreviewClaims starts with, while an unknown text fails
    // rather than falling back to it.
    if (const json::Value* kind = present(members->get("job_kind"))) {
        if (!kind->is_string()) return fail;
        bool known = false;
        for (std::size_t i = 0; i < std::size(kJobKindTexts); ++i) {
            if (kind->as_string() == kJobKindTexts[i]) {
                claims.job_kind = static_cast<PreviewJobKind>(i);
                known = true;
            }
        }
        if (!known) return fail;
    }
    auto table_id = read_text(members->get("table_id"));
    auto config_hash = read_text(members->get("config_hash"));
    auto field_id = read_text(members->get("field_id"));
    // These members may all be missing; only a wrong type or an integer out of range fails here.
    if (!table_id || !config_hash || !field_id ||
        !read_integer(members->get("max_pages"), claims.max_pages) ||
        !read_integer(members->get("max_rows"), claims.max_rows) ||
        !read_integer(members->get("selection_cutoff_ms"), claims.selection_cutoff_ms)) {
        return fail;
    }
    claims.table_id = std::move(*table_id);
    claims.config_hash = std::move(*config_hash);
    claims.field_id = std::move(*field_id);

    if (const json::Value* mode = present(members->get("selection_mode"))) {
        auto read = model::read_enrichment_run_mode(json::Reader(*mode, json::Source::Tree));
        if (!read) return fail;
        claims.selection_mode = std::move(*read);
    }
    if (const json::Value* force = present(members->get("force"))) {
        if (!force->is_bool()) return fail;
        claims.force = force->as_bool();
    }
    if (const json::Value* scope = present(members->get("outcome_scope"))) {
        auto read = model::read_enrichment_outcome_scope(json::Reader(*scope, json::Source::Tree));
        if (!read) return fail;
        claims.outcome_scope = std::move(*read);
    }
    // Copied without interpretation: any JSON value other than null is kept.
    if (const json::Value* route = present(members->get("route"))) claims.route = *route;
    return claims;
}

}  // namespace

// The local static is initialised once, even with concurrent first callers. The key exists only in
// this process, so a token signed with it no longer verifies after a restart.
const PreviewSigningKey& process_preview_signing_key() {
    static const PreviewSigningKey key = [] {
        auto drawn = platform::random_array<kPreviewKeySize>();
        // Without randomness no token could be trusted; the program cannot go on signing.
        if (!drawn) std::abort();
        return *drawn;
    }();
    return key;
}

// Appends to out in a fixed member order without clearing it. After a false result out may hold
// partial text and must be thrown away, as mint_preview_token does. An absent credential_binding,
// outcome_scope or route is left out, while the other absent optionals are written as null;
// read_claims takes both forms alike.
bool write_preview_claims(const PreviewClaims& c, std::string& out) {
    ClaimsWriter w(out);
    if (c.credential_binding) {
        w.key("credential_binding");
        // The nested writer puts its brace right after the key and must be finished before w
        // writes again. It has its own UTF-8 flag, which w.finish would not see, so its result is
        // tested here.
        ClaimsWriter binding(w.raw());
        binding.key("credential_id");
        binding.optional_text(c.credential_binding->credential_id);
        binding.key("authority_version");
        binding.optional_integer(c.credential_binding->authority_version);
        if (!binding.finish()) return false;
    }
    w.key("workspace_id");
    w.text(c.workspace_id);
    w.key("intent_id");
    w.text(c.intent_id);
    w.key("fingerprint");
    w.text(c.fingerprint);
    w.key("paid_call_preview_hash");
    w.text(c.paid_call_preview_hash);
    w.key("max_calls");
    w.integer(c.max_calls);
    w.key("expires_at");
    w.integer(c.expires_at);
    w.key("job_kind");
    w.text(kJobKindTexts[static_cast<std::size_t>(c.job_kind)]);
    w.key("table_id");
    w.optional_text(c.table_id);
    w.key("max_pages");
    w.optional_integer(c.max_pages);
    w.key("max_rows");
    w.optional_integer(c.max_rows);
    w.key("config_hash");
    w.optional_text(c.config_hash);
    w.key("field_id");
    w.optional_text(c.field_id);
    w.key("selection_mode");
    if (c.selection_mode) {
        // The mode is written straight into the output, past the check in ClaimsWriter::text, so
        // its record_id has to be checked beforehand.
        if (const auto* record = std::get_if<model::EnrichmentRunMode::Record>(&c.selection_mode->mode);
            record && !json::is_valid_utf8(record->record_id)) {
            return false;
        }
        model::write_enrichment_run_mode(*c.selection_mode, w.raw());
    } else {
        w.raw() += "null";
    }
    w.key("selection_cutoff_ms");
    w.optional_integer(c.selection_cutoff_ms);
    w.key("force");
    if (c.force) {
        w.raw() += *c.force ? "true" : "false";
    } else {
        w.raw() += "null";
    }
    if (c.outcome_scope) {
        w.key("outcome_scope");
        model::write_enrichment_outcome_scope(*c.outcome_scope, w.raw());
    }
    if (c.route) {
        if (!tree_is_utf8(*c.route)) return false;
        w.key("route");
        json::write_compact(*c.route, w.raw());
    }
    return w.finish();
}

std::expected<void, StorageError> validate_preview_claims(const PreviewClaims& c) {
    if (const auto& b = c.credential_binding) {
        // Both members or neither. The equality is tested first, which makes it valid to
        // dereference authority_version once credential_id is known to be set. A version of 0 is
        // refused.
        const bool ok = b->credential_id.has_value() == b->authority_version.has_value() &&
                        (!b->credential_id || (model::is_valid_identifier(*b->credential_id) &&
                                               *b->authority_version > 0));
        if (!ok) return std::unexpected(StorageError::invalid_value("preview credential binding"));
    }
    switch (c.job_kind) {
    case PreviewJobKind::enrichment:
        // Exactly 100000 calls still pass, and a missing max_rows is accepted, unlike for a list
        // import.
        if (c.max_calls > kMaxEnrichmentCalls || (c.max_rows && *c.max_rows > kMaxPreviewRows)) {
            return std::unexpected(StorageError::invalid_value("enrichment preview caps"));
        }
        break;
    case PreviewJobKind::list_import: {
        auto in_range = [](const std::optional<std::uint32_t>& n) {
            return n && *n >= 1 && *n <= kMaxPreviewRows;
        };
        // Calls and pages must be equal: with max_pages 20, max_calls has to be 20. The range
        // tests come first because the comparison dereferences max_pages.
        if (!in_range(c.max_pages) || !in_range(c.max_rows) || c.max_calls != *c.max_pages) {
            return std::unexpected(StorageError::invalid_value("list import preview caps"));
        }
        break;
    }
    case PreviewJobKind::provider_action:
        // The table and selection claims must be absent, not merely zero: a max_rows of 0 already
        // fails. The cap is exactly one call.
        if (c.table_id || c.field_id || c.max_rows || c.max_pages || c.selection_mode ||
            c.selection_cutoff_ms || c.force || c.outcome_scope || c.max_calls != 1) {
            return std::unexpected(StorageError::invalid_value("provider action preview caps"));
        }
        break;
    }
    return {};
}

std::expected<std::string, StorageError> mint_preview_token(const PreviewSigningKey& key,
                                                            const PreviewClaims& claims) {
    if (auto ok = validate_preview_claims(claims); !ok) return std::unexpected(ok.error());
    std::string payload;
    if (!write_preview_claims(claims, payload)) {
        return std::unexpected(StorageError::invalid_value("preview claims"));
    }
    // The tag covers the JSON bytes, not their encoded form, so verification has to decode the
    // payload before it can compute the tag.
    const auto tag = platform::hmac_sha256(key, platform::as_bytes(payload));
    std::string token = platform::base64url_encode(platform::as_bytes(payload));
    token.push_back('.');
    token += platform::base64url_encode(tag);
    // Can only be tested after encoding, which turns three bytes into four characters: a payload
    // of 3100 bytes, say from a large route, exceeds 4096 even before the tag is added.
    if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength) return token_error();
    return token;
}

// Failures up to the reading of the claims give the shared token error. Invalid claims and expiry
// give their own errors, which can appear only for a token whose signature matched.
std::expected<PreviewClaims, StorageError> verify_preview_token(const PreviewSigningKey& key,
                                                               std::string_view token,
                                                               std::int64_t now_ms) {
    if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength) return token_error();
    for (const char ch : token) {
        if (static_cast<unsigned char>(ch) >= 0x80) return token_error();
    }
    const std::size_t dot = token.find('.');
    if (dot == std::string_view::npos) return token_error();
    auto payload = platform::base64url_decode(token.substr(0, dot));
    auto signature = platform::base64url_decode(token.substr(dot + 1));
    if (!payload || !signature || signature->size() != platform::Sha256Digest{}.size()) {
        return token_error();
    }
    // Computed from the bytes as received, not from claims written out again, so the check does
    // not depend on reproducing the same JSON text.
    const auto expected = platform::hmac_sha256(key, *payload);
    // The comparison takes the same time wherever the first difference lies, so timing does not
    // tell how much of a tag was right.
    if (!platform::constant_time_equal(expected, *signature)) return token_error();

    auto root = json::parse(platform::as_text(*payload));
    if (!root) return token_error();
    auto claims = read_claims(*root);
    if (!claims) return token_error();
    if (auto ok = validate_preview_claims(*claims); !ok) return std::unexpected(ok.error());
    // The token is still good in the millisecond expires_at names: with 1000, a now_ms of 1000
    // passes and 1001 is expired.
    if (now_ms > claims->expires_at) {
        return std::unexpected(StorageError::invalid_value("preview token expired"));
    }
    return std::move(*claims);
}

}  // namespace zevadev::connector_kit
