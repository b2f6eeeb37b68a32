#include "shell/ui/drill.hpp"

#include "zevadev/model/text.hpp"

namespace zevadev::app {
namespace {

const std::vector<DrillItem>& empty_level() {
    static const std::vector<DrillItem> none;
    return none;
}

}  // namespace

const std::vector<DrillItem>& DrillPicks::current_level() const {
    const std::vector<DrillItem>* level = items_ ? items_.get() : &empty_level();
    for (std::size_t index : path_) {
        if (index >= level->size() || !(*level)[index].has_children()) break;
        level = (*level)[index].children.get();
    }
    return *level;
}

std::string DrillPicks::back_label() const {
    std::string out;
    const std::vector<DrillItem>* level = items_ ? items_.get() : &empty_level();
    for (std::size_t index : path_) {
        if (index >= level->size() || !(*level)[index].has_children()) break;
        if (!out.empty()) out += " / ";
        out += (*level)[index].label;
        level = (*level)[index].children.get();
    }
    return out;
}

std::vector<std::size_t> DrillPicks::visible_rows() const {
    const auto& level = current_level();
    std::vector<std::size_t> out;
    const std::string wanted = model::unicode_lower(query_);
    for (std::size_t i = 0; i < level.size(); ++i)
        if (wanted.empty() || model::unicode_lower(level[i].label).find(wanted) != std::string::npos)
            out.push_back(i);
    return out;
}

std::size_t DrillPicks::row_count() const {
    return visible_rows().size() + (show_back() ? 1 : 0);
}

const DrillItem* DrillPicks::item_at(std::size_t row) const {
    if (show_back()) {
        if (row == 0) return nullptr;
        --row;
    }
    const auto rows = visible_rows();
    if (row >= rows.size()) return nullptr;
    const auto& level = current_level();
    return rows[row] < level.size() ? &level[rows[row]] : nullptr;
}

bool DrillPicks::back() {
    if (path_.empty()) return false;
    query_.clear();
    path_.pop_back();
    return true;
}

DrillOutcome DrillPicks::confirm(std::size_t row) {
    if (show_back() && row == 0) {
        back();
        return DrillNavigated{};
    }
    const std::size_t visible = show_back() ? row - 1 : row;
    const auto rows = visible_rows();
    if (visible >= rows.size()) return std::monostate{};
    const auto& level = current_level();
    if (rows[visible] >= level.size()) return std::monostate{};
    const DrillItem& item = level[rows[visible]];
    if (item.has_children()) {
        path_.push_back(rows[visible]);
        query_.clear();
        return DrillNavigated{};
    }
    if (item.on_pick) return item.on_pick;
    return std::monostate{};
}

}  // namespace zevadev::app
