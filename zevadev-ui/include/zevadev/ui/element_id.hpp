#pragma once

// Element ids. An id is a kebab-case name ("add-column"), a name with a number (("row", 12)),
// or a prefix with a row id glued on ("badge-" + "3-4"). The ids of an element's identified
// ancestors and its own form its id path, which keys element state and the test harness.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::ui {

class ElementId {
public:
    ElementId() = default;
    ElementId(std::string name) : name_(std::move(name)) {}  // NOLINT: ids read as names
    ElementId(const char* name) : name_(name) {}             // NOLINT
    ElementId(std::string name, std::int64_t number) : name_(std::move(name)), number_(number) {}

    // The prefix followed directly by the row id: ("badge-", "3-4") is "badge-3-4".
    static ElementId prefixed(std::string_view prefix, std::string_view row_id) {
        std::string n(prefix);
        n += row_id;
        return ElementId(std::move(n));
    }

    const std::string& name() const { return name_; }
    const std::optional<std::int64_t>& number() const { return number_; }
    bool empty() const { return name_.empty() && !number_; }

    // "name" or "name:12"; the colon cannot occur in a kebab-case name, so texts never collide.
    std::string text() const;

    friend bool operator==(const ElementId&, const ElementId&) = default;

private:
    std::string name_;
    std::optional<std::int64_t> number_;
};

// The ids from the window's root to an element, written "a/b/row:3".
using ElementIdPath = std::vector<ElementId>;
std::string path_text(const ElementIdPath& path);

}  // namespace zevadev::ui
