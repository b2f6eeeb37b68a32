#include "zevadev/model/web_research.hpp"

#include <algorithm>
#include <array>

#include "zevadev/model/enrichment_template.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/output_schema.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {

namespace json = platform::json;

namespace {

using Result = std::expected<void, json::Error>;

constexpr std::array<std::string_view, 6> kMembers = {"prompt", "page",   "tier",
                                                      "model",  "search", "output"};
constexpr std::array<std::string_view, 2> kPageModes = {"discover", "exact"};
constexpr std::array<std::string_view, 2> kTiers = {"fast", "careful"};
constexpr std::array<std::string_view, 5> kModelProviders = {"openai", "anthropic", "gemini",
                                                             "openrouter", "managed"};
constexpr std::array<std::string_view, 3> kSearchKinds = {"managed", "own_key", "none"};
constexpr std::array<std::string_view, 3> kSearchProviders = {"parallel", "serper", "exa"};

// How the value met is named. Numbers read "number", except inside "page" and "search", which
// name them as integer or floating point.
std::string found(const json::Value& v, bool exact_numbers) {
    if (v.is_number() && !exact_numbers) return "number";
    return json::describe(v);
}

json::Error type_error(const json::Value& v, std::string_view expected,
                       bool exact_numbers = false) {
    return json::invalid_type(found(v, exact_numbers), expected);
}

std::expected<std::string, json::Error> read_string(const json::Value& v,
                                                    bool exact_numbers = false) {
    if (!v.is_string()) return std::unexpected(type_error(v, "a string", exact_numbers));
    return v.as_string();
}

std::expected<std::optional<std::string>, json::Error> read_optional_string(
    const json::Value& v, bool exact_numbers = false) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = read_string(v, exact_numbers);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>(std::move(*s));
}

template <std::size_t N>
std::expected<std::size_t, json::Error> name_index(std::string_view name,
                                                   const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return std::unexpected(json::unknown_variant(name, names));
}

// A unit enumeration: its name, or an object with one key naming it and a null value.
template <std::size_t N>
std::expected<std::size_t, json::Error> read_unit_enum(
    const json::Value& v, const std::array<std::string_view, N>& names) {
    if (v.is_string()) return name_index(v.as_string(), names);
    if (!v.is_object()) return std::unexpected(type_error(v, "string or map"));
    if (v.size() != 1) return std::unexpected(json::invalid_value("map", "map with a single key"));
    const json::Member& m = v.members()[0];
    auto index = name_index(m.key, names);
    if (!index) return index;
    if (!m.value.is_null()) return std::unexpected(type_error(m.value, "unit"));
    return index;
}

// The tag of an internally tagged record.
template <std::size_t N>
std::expected<std::size_t, json::Error> read_tag(const json::Value& v,
                                                 const std::array<std::string_view, N>& names) {
    if (!v.is_string()) return std::unexpected(type_error(v, "variant identifier", true));
    return name_index(v.as_string(), names);
}

std::expected<PageMode, json::Error> read_page(const json::Value& v) {
    PageMode page;
    const json::Value* mode = nullptr;
    const json::Value* field = nullptr;
    if (v.is_object()) {
        mode = v.find("mode");
        field = v.find("field_id");
        if (!mode) return std::unexpected(json::missing_field("mode"));
    } else if (v.is_array()) {
        if (v.size() == 0) return std::unexpected(json::missing_field("mode"));
        mode = &v.items()[0];
        if (v.size() > 1) field = &v.items()[1];
    } else {
        return std::unexpected(type_error(v, "internally tagged enum PageMode", true));
    }
    auto kind = read_tag(*mode, kPageModes);
    if (!kind) return std::unexpected(std::move(kind.error()));
    page.kind = static_cast<PageMode::Kind>(*kind);
    if (page.kind == PageMode::Kind::Exact) {
        if (!field) {
            if (v.is_array())
                return std::unexpected(
                    json::invalid_length(0, "struct variant PageMode::Exact with 1 element"));
            return std::unexpected(json::missing_field("field_id"));
        }
        auto id = read_string(*field, true);
        if (!id) return std::unexpected(std::move(id.error()));
        page.field_id = std::move(*id);
    }
    return page;
}

std::expected<SearchProvider, json::Error> read_search_provider(const json::Value& v) {
    if (v.is_number()) {
        if (const auto n = v.as_u64(); n && *n < kSearchProviders.size())
            return static_cast<SearchProvider>(*n);
        if (v.as_u64() || v.as_i64())
            return std::unexpected(json::invalid_value(found(v, true), "variant index 0 <= i < 3"));
        return std::unexpected(type_error(v, "variant identifier", true));
    }
    if (v.is_string()) {
        auto i = name_index(v.as_string(), kSearchProviders);
        if (!i) return std::unexpected(std::move(i.error()));
        return static_cast<SearchProvider>(*i);
    }
    return std::unexpected(type_error(v, "variant identifier", true));
}

std::expected<SearchChoice, json::Error> read_search(const json::Value& v) {
    SearchChoice search;
    const json::Value* kind = nullptr;
    const json::Value* provider = nullptr;
    const json::Value* credential = nullptr;
    if (v.is_object()) {
        kind = v.find("kind");
        provider = v.find("provider");
        credential = v.find("credential_id");
        if (!kind) return std::unexpected(json::missing_field("kind"));
    } else if (v.is_array()) {
        if (v.size() == 0) return std::unexpected(json::missing_field("kind"));
        kind = &v.items()[0];
        if (v.size() > 1) provider = &v.items()[1];
        if (v.size() > 2) credential = &v.items()[2];
    } else {
        return std::unexpected(type_error(v, "internally tagged enum SearchChoice", true));
    }
    auto index = read_tag(*kind, kSearchKinds);
    if (!index) return std::unexpected(std::move(index.error()));
    search.kind = static_cast<SearchChoice::Kind>(*index);
    if (search.kind != SearchChoice::Kind::OwnKey) return search;
    if (!provider) {
        if (v.is_array())
            return std::unexpected(
                json::invalid_length(0, "struct variant SearchChoice::OwnKey with 2 elements"));
        return std::unexpected(json::missing_field("provider"));
    }
    auto p = read_search_provider(*provider);
    if (!p) return std::unexpected(std::move(p.error()));
    search.provider = *p;
    if (credential) {
        auto c = read_optional_string(*credential, true);
        if (!c) return std::unexpected(std::move(c.error()));
        search.credential_id = std::move(*c);
    }
    return search;
}

std::expected<ModelChoice, json::Error> read_model(const json::Value& v) {
    ModelChoice model;
    const json::Value* provider = nullptr;
    const json::Value* name = nullptr;
    const json::Value* credential = nullptr;
    if (v.is_object()) {
        provider = v.find("provider");
        name = v.find("model");
        credential = v.find("credential_id");
        if (!provider) return std::unexpected(json::missing_field("provider"));
        if (!name) return std::unexpected(json::missing_field("model"));
    } else if (v.is_array()) {
        if (v.size() < 2)
            return std::unexpected(
                json::invalid_length(v.size(), "struct ModelChoice with 3 elements"));
        if (v.size() > 3)
            return std::unexpected(json::invalid_length(v.size(), "fewer elements in array"));
        provider = &v.items()[0];
        name = &v.items()[1];
        if (v.size() > 2) credential = &v.items()[2];
    } else {
        return std::unexpected(type_error(v, "struct ModelChoice"));
    }
    auto p = read_unit_enum(*provider, kModelProviders);
    if (!p) return std::unexpected(std::move(p.error()));
    model.provider = static_cast<ModelProvider>(*p);
    auto n = read_string(*name);
    if (!n) return std::unexpected(std::move(n.error()));
    model.model = std::move(*n);
    if (credential) {
        auto c = read_optional_string(*credential);
        if (!c) return std::unexpected(std::move(c.error()));
        model.credential_id = std::move(*c);
    }
    return model;
}

Result read_member(std::size_t index, const json::Value& v, WebResearchConfig& out) {
    switch (index) {
        case 0: {
            auto s = read_string(v);
            if (!s) return std::unexpected(std::move(s.error()));
            out.prompt = std::move(*s);
            return {};
        }
        case 1: {
            auto p = read_page(v);
            if (!p) return std::unexpected(std::move(p.error()));
            out.page = std::move(*p);
            return {};
        }
        case 2: {
            auto t = read_unit_enum(v, kTiers);
            if (!t) return std::unexpected(std::move(t.error()));
            out.tier = static_cast<ResearchTier>(*t);
            return {};
        }
        case 3: {
            auto m = read_model(v);
            if (!m) return std::unexpected(std::move(m.error()));
            out.model = std::move(*m);
            return {};
        }
        case 4: {
            auto s = read_search(v);
            if (!s) return std::unexpected(std::move(s.error()));
            out.search = std::move(*s);
            return {};
        }
        default: out.output = v; return {};
    }
}

std::expected<WebResearchConfig, json::Error> read_config(const json::Value& v) {
    WebResearchConfig out;
    if (v.is_object()) {
        std::array<bool, 6> seen{};
        for (const json::Member& m : v.members()) {
            const auto at = std::find(kMembers.begin(), kMembers.end(), m.key);
            if (at == kMembers.end()) continue;
            const auto index = static_cast<std::size_t>(at - kMembers.begin());
            if (seen[index]) return std::unexpected(json::duplicate_field(m.key));
            seen[index] = true;
            if (auto ok = read_member(index, m.value, out); !ok)
                return std::unexpected(std::move(ok.error()));
        }
        for (const std::size_t required : {0u, 1u, 3u, 5u})
            if (!seen[required]) return std::unexpected(json::missing_field(kMembers[required]));
        return out;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        if (n > kMembers.size())
            return std::unexpected(json::invalid_length(n, "fewer elements in array"));
        for (std::size_t i = 0; i < n; ++i)
            if (auto ok = read_member(i, v.items()[i], out); !ok)
                return std::unexpected(std::move(ok.error()));
        for (const std::size_t required : {0u, 1u, 3u, 5u})
            if (n <= required)
                return std::unexpected(
                    json::invalid_length(required, "struct WebResearchConfig with 6 elements"));
        return out;
    }
    return std::unexpected(type_error(v, "struct WebResearchConfig"));
}

bool is_model_name(std::string_view name) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char32_t c = next_code_point(name, pos);
        if (++count > 100) return false;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) return false;
    }
    return count >= 1;
}

std::unexpected<StorageError> refuse(const char* argument, const char* reason) {
    return std::unexpected(StorageError::invalid_argument(argument, reason));
}

}  // namespace

std::expected<std::optional<WebResearchConfig>, StorageError> read_web_research_config(
    const std::map<std::string, json::Value, std::less<>>& further_keys) {
    const auto entry = further_keys.find("web_research");
    if (entry == further_keys.end()) return std::optional<WebResearchConfig>{};
    auto config = read_config(entry->second);
    if (!config)
        return std::unexpected(
            StorageError::invalid_argument("web_research", config.error().text()));
    return std::optional<WebResearchConfig>(std::move(*config));
}

std::expected<void, StorageError> check_web_research_config(
    const WebResearchConfig& config, const std::set<std::string, std::less<>>& field_ids) {
    const InputBinding prompt = InputBinding::template_text(config.prompt);
    if (auto ok = check_input_binding(prompt, field_ids); !ok) return ok;
    if (input_template_fields(config.prompt).empty())
        return refuse("prompt", "reference at least one field, as {field}");
    if (config.page.kind == PageMode::Kind::Exact) {
        const auto refs = binding_field_refs(prompt);
        if (std::find(refs.begin(), refs.end(), config.page.field_id) == refs.end())
            return refuse("page", "the exact page is a field the prompt references");
        if (config.search.kind != SearchChoice::Kind::None)
            return refuse("search", "an exact page is read as given, so search is none");
    } else if (config.search.kind == SearchChoice::Kind::OwnKey && config.search.credential_id &&
               !is_valid_identifier(*config.search.credential_id)) {
        return refuse("search", "the key id is not valid");
    }
    if (!is_model_name(config.model.model))
        return refuse("model", "name the model in up to 100 characters, without spaces");
    if (config.model.credential_id) {
        if (config.model.provider == ModelProvider::Managed)
            return refuse("model", "Zevadev's model runs without a key of your own");
        if (!is_valid_identifier(*config.model.credential_id))
            return refuse("model", "the key id is not valid");
    }
    if (auto compiled = compile_output_schema(config.output); !compiled)
        return std::unexpected(compiled.error());
    return {};
}

}  // namespace zevadev::model
