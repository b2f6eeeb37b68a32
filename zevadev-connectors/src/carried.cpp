/*
 * Serves the definition texts embedded in the program and parses each provider's text when it is
 * first asked for. The first call that needs the set sorts the embedded files into one shared
 * static object, where texts, ids and parse cells use the same index. A binary search over the ids
 * therefore finds all three, and a parsed definition stays in its cell, so callers can keep plain
 * pointers to it.
 */
#include "zevadev/connectors/carried.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "embedded_definitions.hpp"
#include "zevadev/platform/diagnostic_log.hpp"

namespace zevadev::connectors {

namespace {

struct Carried {
    std::string_view provider;
    std::string_view text;
};

struct CarriedSet {
    std::vector<Carried> texts;  // byte order of the ids
    std::vector<std::string_view> ids;
    std::string_view locks;
    std::string_view builtin;
    // An array and not a vector, because a cell holds a once flag, which can be neither copied nor
    // moved.
    std::unique_ptr<DefinitionCell[]> cells;
};

const CarriedSet& carried() {
    static const CarriedSet set = [] {
        CarriedSet s;
        constexpr std::string_view prefix = "providers/", suffix = ".json";
        // The path "providers/blitz.json" gives the id "blitz"; a file that fits none of the
        // branches is ignored.
        for (const detail::EmbeddedFile& f : detail::embedded_definition_files()) {
            const std::string_view path = f.path;
            if (path == "method_locks.json")
                s.locks = f.bytes();
            else if (path == "builtin/zevadev.json")
                s.builtin = f.bytes();
            else if (path.starts_with(prefix) && path.ends_with(suffix))
                s.texts.push_back(
                    {path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()),
                     f.bytes()});
        }
        // The search in index_of needs this order, and ids must be filled after the sort to keep
        // the shared index.
        std::sort(s.texts.begin(), s.texts.end(),
                  [](const Carried& a, const Carried& b) { return a.provider < b.provider; });
        for (const Carried& c : s.texts) s.ids.push_back(c.provider);
        s.cells = std::make_unique<DefinitionCell[]>(s.texts.size());
        return s;
    }();
    return set;
}

std::optional<std::size_t> index_of(std::string_view provider) {
    const auto& ids = carried().ids;
    const auto at = std::lower_bound(ids.begin(), ids.end(), provider);
    if (at == ids.end() || *at != provider) return std::nullopt;
    return static_cast<std::size_t>(at - ids.begin());
}

}  // namespace

void load_definition_once(DefinitionCell& cell, std::string_view text, DefinitionParser parse,
                          std::string_view provider) {
    // A refused text also completes the call, so it is logged once and the cell stays empty
    // without another parse.
    std::call_once(cell.once, [&] {
        auto parsed = parse(text);
        if (parsed) {
            cell.definition = std::move(*parsed);
            return;
        }
        platform::diagnostic_log("integration declaration " + std::string(provider) +
                                 " refused at " + parsed.error().path + ": " +
                                 parsed.error().message);
    });
}

std::span<const std::string_view> carried_provider_ids() { return carried().ids; }

std::optional<std::string_view> carried_definition_text(std::string_view provider) {
    const auto i = index_of(provider);
    if (!i) return std::nullopt;
    return carried().texts[*i].text;
}

// Null means either an unknown provider or a text that the parser refused.
const ConnectorDefinition* connector_definition(std::string_view provider) {
    const auto i = index_of(provider);
    if (!i) return nullptr;
    DefinitionCell& cell = carried().cells[*i];
    load_definition_once(cell, carried().texts[*i].text, parse_connector_definition, provider);
    return cell.definition ? &*cell.definition : nullptr;
}

std::string_view method_locks_text() { return carried().locks; }

std::string_view builtin_methods_text() { return carried().builtin; }

}  // namespace zevadev::connectors
