/*
 * Moves a `DashboardEdit` between viewing, editing and saving without doing any storage or
 * background work: it hands out the interface to save or the blocks to compute, and the caller
 * brings back the answers. Lookups go through current_page, which prefers the working copy, so the
 * same functions serve both modes. While editing, the shown page's changes sit in `layout_draft`
 * and `page_filter` and must be flushed into the working copy before another page is selected or a
 * save is taken. Block results are tied to `block_generation`, so late ones can be refused.
 */
#include "shell/surfaces/interfaces/dashboard_edit.hpp"

#include <algorithm>

#include "zevadev/query/interface_grid.hpp"

namespace zevadev::app {
namespace {

using query::Interface;
using query::InterfaceBlock;
using query::InterfacePage;
using Content = query::InterfaceBlockContent;

// The pointer leads into `d` itself and must not be kept across a change to `working_copy` or
// `loaded`.
const Interface* working_interface(const DashboardEdit& d) {
    if (d.working_copy) return &*d.working_copy;
    return d.loaded ? &*d.loaded : nullptr;
}

InterfacePage* page_with_id(Interface& iface, const std::string& id) {
    auto it = std::find_if(iface.pages.begin(), iface.pages.end(),
                           [&](const InterfacePage& p) { return p.id == id; });
    return it == iface.pages.end() ? nullptr : &*it;
}

// Blocks with equal positions keep their stored order: c at 2, a at 1, b at 1 becomes a, b, c.
void sort_by_position(std::vector<InterfaceBlock>& blocks) {
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const InterfaceBlock& a, const InterfaceBlock& b) {
                         return a.position < b.position;
                     });
}

}  // namespace

void take_loaded_interface(DashboardEdit& d, storage::LoadedInterface loaded) {
    d.loaded = std::move(loaded.interface);
    d.revision = std::move(loaded.revision);
    d.block_problems.clear();
    // If one block has several problems, the first is kept, since emplace does not overwrite.
    for (auto& problem : loaded.problems)
        d.block_problems.emplace(std::move(problem.block_id), std::move(problem.message));
}

const InterfacePage* current_page(const DashboardEdit& d) {
    const Interface* iface = working_interface(d);
    if (iface == nullptr || iface->pages.empty()) return nullptr;
    // An id without a page is not cleared, only passed over in favour of the first page.
    if (d.current_page_id)
        for (const auto& page : iface->pages)
            if (page.id == *d.current_page_id) return &page;
    return &iface->pages.front();
}

std::vector<InterfaceBlock> current_page_blocks(const DashboardEdit& d) {
    std::vector<InterfaceBlock> blocks;
    if (d.editing && d.layout_draft) {
        blocks = *d.layout_draft;
    } else if (const InterfacePage* page = current_page(d)) {
        if (page->page_type == query::InterfacePageType::RecordExplorer) return {};
        blocks = page->blocks;
    }
    sort_by_position(blocks);
    return blocks;
}

void flush_current_page_edits(DashboardEdit& d) {
    const InterfacePage* page = current_page(d);
    // Outside edit mode there is no working copy, so nothing is written and `loaded` stays as the
    // store gave it.
    if (page == nullptr || !d.working_copy || !d.layout_draft) return;
    if (InterfacePage* target = page_with_id(*d.working_copy, page->id)) {
        target->blocks = *d.layout_draft;
        // An absent filter is written too, which is how removing a page's filter reaches the
        // working copy.
        target->filter = d.page_filter;
    }
}

void select_page(DashboardEdit& d, std::string page_id) {
    // Must run before the id changes; otherwise the old page's draft would be written into the
    // newly selected page.
    flush_current_page_edits(d);
    d.current_page_id = std::move(page_id);
    const InterfacePage* page = current_page(d);
    d.page_filter = page ? page->filter : std::nullopt;
    if (d.editing)
        d.layout_draft = page ? page->blocks : std::vector<InterfaceBlock>{};
    else
        d.layout_draft.reset();
    d.records_view_open = false;
}

bool begin_dashboard_edit(DashboardEdit& d) {
    if (!d.editable || d.saving || d.records_view_open) return false;
    // Copied before current_page is asked, so that the draft is taken from the working copy.
    d.working_copy = d.loaded;
    const InterfacePage* page = current_page(d);
    d.layout_draft = page ? page->blocks : std::vector<InterfaceBlock>{};
    d.editing = true;
    d.editor_open = true;
    return true;
}

void leave_edit_mode(DashboardEdit& d) {
    d.working_copy.reset();
    d.layout_draft.reset();
    d.editing = false;
    d.editor_open = false;
}

void apply_edited_block(DashboardEdit& d, InterfaceBlock block) {
    std::vector<InterfaceBlock> blocks = d.layout_draft.value_or(std::vector<InterfaceBlock>{});
    auto it = std::find_if(blocks.begin(), blocks.end(),
                           [&](const InterfaceBlock& b) { return b.id == block.id; });
    d.block_problems.erase(block.id);
    if (it != blocks.end()) {
        // The submitted block is about to replace the old one whole, so its place is carried over
        // first: a block at position 3 stays at 3 whatever the editor sent.
        block.section_id = it->section_id;
        block.layout = it->layout;
        block.position = it->position;
        *it = std::move(block);
    } else {
        blocks = query::place_new_block(blocks, block);
    }
    d.block_results.clear();
    d.layout_draft = std::move(blocks);
}

std::optional<Interface> start_dashboard_save(DashboardEdit& d) {
    if (d.saving || !d.editing) return std::nullopt;
    flush_current_page_edits(d);
    if (!d.working_copy) return std::nullopt;
    d.saving = true;
    // The caller gets a copy, so changes made while the save runs do not alter what is being
    // stored.
    return d.working_copy;
}

SaveFinish finish_interface_save(DashboardEdit& d, SaveOutcome outcome, const AfterSave& after) {
    // Cleared for success and failure alike; left set, it would make start_dashboard_save refuse a
    // second try.
    d.saving = false;
    SaveFinish finish;
    if (!outcome) {
        d.notice = std::move(outcome.error());
        finish.failed = true;
        finish.restore_name = after.kind == AfterSave::Kind::KeepDraftTakeName;
        return finish;
    }
    // Only the name is taken, so unsaved page edits survive. Without it the next Save from edit
    // mode would store the old name again.
    if (after.kind == AfterSave::Kind::KeepDraftTakeName && d.working_copy)
        d.working_copy->name = outcome->interface.name;
    d.notice.reset();
    // A block whose problem the save cleared has no result yet (it was never computed); one
    // that now has a problem must not keep an old result.
    for (const auto& [id, message] : d.block_problems) d.block_results.erase(id);
    // Replaces `block_problems`, so the erase before it covers the old problems and the one after
    // it the new ones.
    take_loaded_interface(d, std::move(*outcome));
    for (const auto& [id, message] : d.block_problems) d.block_results.erase(id);
    if (after.kind == AfterSave::Kind::LeaveEditMode) leave_edit_mode(d);
    if (after.kind == AfterSave::Kind::SelectPage || after.kind == AfterSave::Kind::NoPage) {
        const auto& pages = d.loaded->pages;
        // A page id the stored definition lacks falls back to the first page, as NoPage does; with
        // no pages left, nothing is selected.
        const bool kept = after.kind == AfterSave::Kind::SelectPage &&
                          std::any_of(pages.begin(), pages.end(), [&](const InterfacePage& p) {
                              return p.id == after.page_id;
                          });
        if (kept)
            finish.select_page = after.page_id;
        else if (!pages.empty())
            finish.select_page = pages.front().id;
    }
    return finish;
}

std::vector<InterfaceBlock> recompute_page_blocks(DashboardEdit& d) {
    ++d.block_generation;
    d.block_results.clear();
    std::vector<InterfaceBlock> out;
    // These blocks are copies, so moving them out leaves the draft and the page intact.
    for (auto& block : current_page_blocks(d)) {
        if (!std::holds_alternative<Content::Chart>(block.content.v)) continue;
        if (d.block_problems.contains(block.id)) continue;
        d.block_results[block.id] = ChartBlockState{ChartBlockState::Loading{}};
        out.push_back(std::move(block));
    }
    return out;
}

bool accept_block_result(DashboardEdit& d, std::uint64_t generation, const std::string& block_id,
                         ChartBlockState result) {
    // If a recompute raised the generation from 4 to 5, a result started under 4 is refused here.
    if (generation != d.block_generation) return false;
    // The generation alone is not enough: a block can leave the draft without a recompute having
    // raised it.
    const auto blocks = current_page_blocks(d);
    if (std::none_of(blocks.begin(), blocks.end(),
                     [&](const InterfaceBlock& b) { return b.id == block_id; }))
        return false;
    d.block_results[block_id] = std::move(result);
    return true;
}

}  // namespace zevadev::app
