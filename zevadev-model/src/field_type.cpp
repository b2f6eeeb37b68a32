/*
 * Implements a value type that pairs a field kind with the options that kind needs, held in a
 * variant. The factories build matching pairs, the if_ accessors return a pointer or null, and the
 * reference accessors assert that the kind fits. Equality and naming rely on the pairing and
 * dereference the options once the kind is known. Copying clones the heap-held enrichment
 * settings, so two values do not share them.
 */
#include "zevadev/model/field_type.hpp"

#include <utility>

#include "zevadev/platform/assert.hpp"

namespace zevadev::model {

// Does not check that the payload fits the kind; the caller must pass a matching pair, or the if_
// accessors return null for a kind that should have options.
FieldType::FieldType(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

FieldType::FieldType(const FieldType& other) : kind_(other.kind_) {
    if (const auto* config = std::get_if<std::unique_ptr<EnrichmentConfig>>(&other.payload_)) {
        // A unique_ptr cannot be copied, and so neither can the variant as a whole. The config is
        // cloned here, and the other alternatives are copied one by one through the visit below.
        payload_ = std::make_unique<EnrichmentConfig>(**config);
        return;
    }
    std::visit(
        [this](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            // The unique_ptr case must be discarded at compile time, since the assignment would
            // not compile for it; at run time it has already returned.
            if constexpr (!std::is_same_v<T, std::unique_ptr<EnrichmentConfig>>) payload_ = p;
        },
        other.payload_);
}

// Exchanging leaves the source as a plain Text without options. After a bare move the source
// variant would keep its enrichment alternative with a null pointer, which the copy constructor
// dereferences.
FieldType::FieldType(FieldType&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::Text)),
      payload_(std::exchange(other.payload_, std::monostate{})) {}

FieldType& FieldType::operator=(FieldType&& other) noexcept {
    if (this != &other) {
        kind_ = std::exchange(other.kind_, Kind::Text);
        payload_ = std::exchange(other.payload_, std::monostate{});
    }
    return *this;
}

FieldType& FieldType::operator=(const FieldType& other) {
    // The copy is finished before the move assignment touches this object, so an exception while
    // cloning leaves the old value in place.
    if (this != &other) *this = FieldType(other);
    return *this;
}

FieldType::~FieldType() = default;

FieldType FieldType::number(NumberFormat format) {
    return FieldType(Kind::Number, std::move(format));
}
FieldType FieldType::boolean() { return FieldType(Kind::Boolean, std::monostate{}); }
FieldType FieldType::date(DateOptions options) { return FieldType(Kind::Date, std::move(options)); }
FieldType FieldType::json() { return FieldType(Kind::Json, std::monostate{}); }
FieldType FieldType::formula(FormulaDefinition definition) {
    return FieldType(Kind::Formula, std::move(definition));
}
FieldType FieldType::enrichment(EnrichmentConfig config) {
    return FieldType(Kind::Enrichment, std::make_unique<EnrichmentConfig>(std::move(config)));
}
FieldType FieldType::url(UrlOptions options) { return FieldType(Kind::Url, options); }
FieldType FieldType::email() { return FieldType(Kind::Email, std::monostate{}); }
FieldType FieldType::phone() { return FieldType(Kind::Phone, std::monostate{}); }
FieldType FieldType::single_select(SelectConfig config) {
    return FieldType(Kind::SingleSelect, std::move(config));
}
FieldType FieldType::multi_select(SelectConfig config) {
    return FieldType(Kind::MultiSelect, std::move(config));
}

// The if_ pointers refer into this object, so they must not be kept past its next assignment or
// its destruction.
const NumberFormat* FieldType::if_number() const noexcept {
    return std::get_if<NumberFormat>(&payload_);
}
const DateOptions* FieldType::if_date() const noexcept {
    return std::get_if<DateOptions>(&payload_);
}
const FormulaDefinition* FieldType::if_formula() const noexcept {
    return std::get_if<FormulaDefinition>(&payload_);
}
const EnrichmentConfig* FieldType::if_enrichment() const noexcept {
    const auto* p = std::get_if<std::unique_ptr<EnrichmentConfig>>(&payload_);
    return p ? p->get() : nullptr;
}
const UrlOptions* FieldType::if_url() const noexcept { return std::get_if<UrlOptions>(&payload_); }
// Serves both select kinds, which share one payload type; kind() tells them apart.
const SelectConfig* FieldType::if_select() const noexcept {
    return std::get_if<SelectConfig>(&payload_);
}

// The reference accessors are for callers that have already established the kind; use the if_ form
// when it is still open.
const NumberFormat& FieldType::number_format() const {
    const auto* p = if_number();
    ZV_ASSERT(p, "field type is not Number");
    return *p;
}
const DateOptions& FieldType::date_options() const {
    const auto* p = if_date();
    ZV_ASSERT(p, "field type is not Date");
    return *p;
}
const FormulaDefinition& FieldType::formula_definition() const {
    const auto* p = if_formula();
    ZV_ASSERT(p, "field type is not Formula");
    return *p;
}
const EnrichmentConfig& FieldType::enrichment_config() const {
    const auto* p = if_enrichment();
    ZV_ASSERT(p, "field type is not Enrichment");
    return *p;
}
const UrlOptions& FieldType::url_options() const {
    const auto* p = if_url();
    ZV_ASSERT(p, "field type is not Url");
    return *p;
}
const SelectConfig& FieldType::select_config() const {
    const auto* p = if_select();
    ZV_ASSERT(p, "field type is not a select");
    return *p;
}

bool field_type_eq(const FieldType& a, const FieldType& b) {
    // Equal kinds mean b holds the same alternative as a, which is why b's pointers are
    // dereferenced below without a check. It also keeps a single select and a multi select with
    // the same choices unequal.
    if (a.kind() != b.kind()) return false;
    if (const auto* x = a.if_enrichment()) return *x == *b.if_enrichment();
    switch (a.kind()) {
        case FieldType::Kind::Number: return *a.if_number() == *b.if_number();
        case FieldType::Kind::Date: return *a.if_date() == *b.if_date();
        case FieldType::Kind::Formula: return *a.if_formula() == *b.if_formula();
        case FieldType::Kind::Url: return *a.if_url() == *b.if_url();
        case FieldType::Kind::SingleSelect:
        case FieldType::Kind::MultiSelect: return *a.if_select() == *b.if_select();
        // The remaining kinds carry no options, so the kind alone decides.
        default: return true;
    }
}

bool operator==(const FieldType& a, const FieldType& b) { return field_type_eq(a, b); }

std::string_view field_type_name(const FieldType& type) noexcept {
    switch (type.kind()) {
        case FieldType::Kind::Text: return "text";
        case FieldType::Kind::Number: return "number";
        case FieldType::Kind::Boolean: return "boolean";
        // One kind has two names here, chosen by the options rather than by the kind.
        case FieldType::Kind::Date: return type.if_date()->include_time ? "datetime" : "date";
        case FieldType::Kind::Json: return "json";
        case FieldType::Kind::Formula: return "formula";
        case FieldType::Kind::Enrichment: return "enrichment";
        case FieldType::Kind::Url: return "url";
        case FieldType::Kind::Email: return "email";
        case FieldType::Kind::Phone: return "phone";
        case FieldType::Kind::SingleSelect: return "single_select";
        case FieldType::Kind::MultiSelect: return "multi_select";
    }
    return "text";
}

// The array is in Kind order, and kVariants in the JSON reader repeats the same spellings in the
// same order. A new kind needs an entry at the same position in both, or a written type is
// rejected or read back as another kind.
std::string_view field_type_variant_name(FieldType::Kind kind) noexcept {
    static constexpr std::string_view names[] = {"Text",  "Number",  "Boolean",      "Date",
                                                 "Json",  "Formula", "Enrichment",   "Url",
                                                 "Email", "Phone",   "SingleSelect", "MultiSelect"};
    return names[static_cast<std::size_t>(kind)];
}

}  // namespace zevadev::model
