/*
 * Edits the two step lists of a waterfall form, moving steps between positions and between the
 * lists. Adding and removing pass a step from one list to the other, while moving and dropping
 * only reorder the steps in use. A reset pools both lists, sorts them by the pack's member order
 * and splits them again. Requests that no longer fit the lists return without a change.
 */
#include "shell/table/enrichment/waterfall_form/steps.hpp"

#include <algorithm>
#include <iterator>

#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"

namespace zevadev::app {

namespace {

bool same_pair(const WaterfallFormStep& step, std::string_view provider_id,
               std::string_view method_id) {
    return step.row.provider_id == provider_id && step.row.method_id == method_id;
}

// The position in the pack's list, or members.size() for an unlisted step. With 3 members the
// listed ranks are 0 to 2 and an unlisted step gets 3, so it sorts last.
std::size_t rank_of(const PackMembers& members, const WaterfallFormStep& step) {
    for (std::size_t i = 0; i < members.size(); ++i)
        if (same_pair(step, members[i].first, members[i].second)) return i;
    return members.size();
}

// A managed key counts as a key as much as a saved one does.
bool has_key(const WaterfallFormStep& step) {
    return step.row.credential.kind != CredentialChoice::Kind::DefaultKey;
}

}  // namespace

void add_waterfall_step(WaterfallForm& form, std::string_view provider_id,
                        std::string_view method_id) {
    auto& candidates = form.recommended_steps;
    auto found = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
        return same_pair(c, provider_id, method_id);
    });
    if (found == candidates.end()) return;
    // The step is moved out first; the erase then removes only the emptied slot and must come
    // last, since it invalidates the iterator.
    form.steps.push_back(std::move(*found));
    candidates.erase(found);
}

void move_waterfall_step(WaterfallForm& form, std::size_t index, int delta) {
    auto& steps = form.steps;
    if (index >= steps.size()) return;
    if (delta == 0) {
        form.recommended_steps.push_back(std::move(steps[index]));
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(index));
        return;
    }
    // Checked before subtracting, because the unsigned index would wrap: index 0 with delta -1
    // stops here.
    if (delta < 0 && index < static_cast<std::size_t>(-delta)) return;
    const std::size_t other = delta < 0 ? index - static_cast<std::size_t>(-delta)
                                        : index + static_cast<std::size_t>(delta);
    if (other >= steps.size()) return;
    std::swap(steps[index], steps[other]);
}

void drop_waterfall_step(WaterfallForm& form, std::size_t dragged, std::size_t target) {
    auto& steps = form.steps;
    if (dragged == target || dragged >= steps.size() || target >= steps.size()) return;
    // The target is applied after the removal. Dragging 0 onto 2 in A, B, C leaves B, C and
    // inserts at 2, giving B, C, A.
    WaterfallFormStep moving = std::move(steps[dragged]);
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(dragged));
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
}

bool recommended_step_order(const PackMembers& members, const WaterfallFormStep& a,
                            const WaterfallFormStep& b) {
    const std::size_t ra = rank_of(members, a), rb = rank_of(members, b);
    if (ra != rb) return ra < rb;
    return has_key(a) && !has_key(b);
}

void reset_waterfall_steps(WaterfallForm& form, const PackMembers& members) {
    std::vector<WaterfallFormStep> all = std::move(form.steps);
    std::move(form.recommended_steps.begin(), form.recommended_steps.end(),
              std::back_inserter(all));
    form.steps.clear();
    form.recommended_steps.clear();
    // The stable sort keeps equal steps in their earlier order, with former steps before former
    // candidates.
    std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
        return recommended_step_order(members, a, b);
    });
    for (auto& step : all) {
        // With an empty member list no step is listed, so all of them become candidates.
        const bool listed = rank_of(members, step) < members.size();
        (listed && has_key(step) ? form.steps : form.recommended_steps).push_back(std::move(step));
    }
}

PackMembers waterfall_pack_members(const WaterfallForm& form) {
    auto methods = storage::waterfall_methods_for_capability(form.capability);
    return methods ? std::move(*methods) : PackMembers{};
}

}  // namespace zevadev::app
