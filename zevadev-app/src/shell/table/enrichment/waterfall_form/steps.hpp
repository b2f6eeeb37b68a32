#pragma once

// Editing a waterfall form's two step lists: the steps in try order and the candidates not in
// use. Steps are only ever moved, with everything they carry (key choice, saved keys, column),
// between positions and between the lists. Indices and pairs come from menus or drags drawn
// earlier, so each operation checks them against the live lists and leaves them alone when they
// no longer match.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevadev::app {

struct WaterfallForm;
struct WaterfallFormStep;

// The pack's recommended steps, most recommended first.
using PackMembers = std::vector<std::pair<std::string, std::string>>;

// The first candidate of the pair joins the end of the steps.
void add_waterfall_step(WaterfallForm& form, std::string_view provider_id,
                        std::string_view method_id);
// delta -1 moves up, +1 down; 0 removes the step to the end of the candidates.
void move_waterfall_step(WaterfallForm& form, std::size_t index, int delta);
// The dragged step takes the target row's place.
void drop_waterfall_step(WaterfallForm& form, std::size_t dragged, std::size_t target);

// By rank among the pack's members (unlisted after every listed one); on equal rank, a step with
// a key before one without.
bool recommended_step_order(const PackMembers& members, const WaterfallFormStep& a,
                            const WaterfallFormStep& b);
// Both lists sorted together by the recommended order; listed steps with a key become the
// steps, all others the candidates.
void reset_waterfall_steps(WaterfallForm& form, const PackMembers& members);
// The installed pack's members of the form's capability (empty without a pack).
PackMembers waterfall_pack_members(const WaterfallForm& form);

}  // namespace zevadev::app
