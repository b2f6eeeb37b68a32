#include "zevadev/connector_kit/integration/connection.hpp"

#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;
using model::StorageError;

RawConnectionFields& RawConnectionFields::operator=(RawConnectionFields&& other) noexcept {
    if (this != &other) {
        wipe();
        fields_ = std::move(other.fields_);
    }
    return *this;
}

void RawConnectionFields::set(std::string name, std::string value) {
    auto [it, added] = fields_.try_emplace(std::move(name));
    platform::wipe_string(it->second);
    it->second = std::move(value);
}

const std::string* RawConnectionFields::find(std::string_view name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : &it->second;
}

void RawConnectionFields::wipe() noexcept {
    for (auto& [name, value] : fields_) platform::wipe_string(value);
    fields_.clear();
}

namespace {

// A parsed document whose strings are wiped when it goes.
struct WipedDocument {
    json::Value value;
    ~WipedDocument() { wipe_json_strings(value); }
};

std::expected<RawConnectionFields, StorageError> unreadable() {
    return std::unexpected(StorageError::invalid_value("connection"));
}

}  // namespace

std::expected<RawConnectionFields, StorageError> parse_connection_blob(std::string_view provider_id,
                                                                       std::string_view text) {
    if (text.size() > kMaxConnectionTextBytes) return unreadable();
    auto parsed = json::parse(text, json::ParseOptions{.duplicate_keys = json::DuplicateKeys::Keep});
    if (!parsed) return unreadable();
    WipedDocument doc{std::move(*parsed)};

    const json::Value* version = nullptr;
    const json::Value* provider = nullptr;
    const json::Value* fields = nullptr;
    if (doc.value.is_object()) {
        for (const auto& member : doc.value.members()) {
            const json::Value** slot = member.key == "v"          ? &version
                                       : member.key == "provider" ? &provider
                                       : member.key == "fields"   ? &fields
                                                                  : nullptr;
            if (slot == nullptr || *slot != nullptr) return unreadable();  // unknown or repeated
            *slot = &member.value;
        }
    } else if (doc.value.is_array() && doc.value.size() == 3) {
        version = &doc.value.items()[0];
        provider = &doc.value.items()[1];
        fields = &doc.value.items()[2];
    } else {
        return unreadable();
    }
    if (version == nullptr || provider == nullptr || fields == nullptr) return unreadable();
    auto v = version->is_number() ? version->as_u64() : std::nullopt;
    if (!v || *v > 255 || *v != 2) return unreadable();
    if (!provider->is_string() || provider->as_string() != provider_id) return unreadable();
    if (!fields->is_object()) return unreadable();
    RawConnectionFields out;
    for (const auto& member : fields->members()) {
        if (!member.value.is_string()) return unreadable();
        out.set(member.key, member.value.as_string());  // a repeated name keeps its last value
    }
    return out;
}

}  // namespace zevadev::connector_kit
