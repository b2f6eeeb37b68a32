/*
 * Applies a page command to a dashboard's interface by changing a copy and putting it to use only
 * when the change succeeds. apply_page_command chooses the target by mode: the working copy while
 * editing, otherwise a copy of the loaded interface that it hands back for saving. change_pages
 * runs the command and answers with the id of the page to show next, or the error that ends up in
 * the notice. pages_in_order supplies the order by which a move and the fallback after a delete
 * are reckoned.
 */
#include "shell/surfaces/interfaces/pages.hpp"

#include <algorithm>

#include "zevadev/query/interface_edit.hpp"

namespace zevadev::app {

namespace {

using Result = std::expected<std::string, model::StorageError>;  // the page to show after

Result move_page_in_interface(query::Interface& iface, const std::string& page_id, int delta,
                              const std::string& keep_id) {
    const auto order = pages_in_order(iface);
    auto it = std::ranges::find_if(order, [&](const auto* p) { return p->id == page_id; });
    if (it == order.end())
        return std::unexpected(model::StorageError::invalid_value("interface page"));
    // With pages A, B, C in order, moving B by +1 gives target 2. Moving A up gives -1, which goes
    // on unclamped, so the bounds are left to apply_page_change.
    const auto target = static_cast<std::int64_t>(it - order.begin()) + delta;
    if (auto moved = query::apply_page_change(iface, {query::PageChange::Move{page_id, target}});
        !moved)
        return std::unexpected(std::move(moved.error()));
    return keep_id;
}

// The change on `iface`, which it leaves as it was on failure.
Result change_pages(query::Interface& iface, const PageCommand& command,
                    const std::string& keep_id) {
    query::Interface copy = iface;
    Result shown = std::visit(
        [&](const auto& c) -> Result {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, PageCommand::Rename>) {
                if (auto ok = query::rename_page(copy, c.page_id, c.name); !ok)
                    return std::unexpected(std::move(ok.error()));
                return keep_id;
            } else if constexpr (std::is_same_v<C, PageCommand::Duplicate>) {
                // The id that comes back becomes the page to show, where a rename or a move stays
                // on keep_id.
                return query::duplicate_page(copy, c.page_id);
            } else if constexpr (std::is_same_v<C, PageCommand::Move>) {
                return move_page_in_interface(copy, c.page_id, c.delta, keep_id);
            } else {
                if (auto ok = query::delete_page(copy, c.page_id); !ok)
                    return std::unexpected(std::move(ok.error()));
                const bool kept = std::ranges::any_of(
                    copy.pages, [&](const auto& p) { return p.id == keep_id; });
                // Deleting a page other than the shown one changes nothing on screen. Deleting the
                // shown one falls back to the first page in order, or to an empty id when no page
                // is left.
                if (kept) return keep_id;
                const auto order = pages_in_order(copy);
                return order.empty() ? std::string() : order.front()->id;
            }
        },
        command.v);
    if (shown) iface = std::move(copy);
    return shown;
}

}  // namespace

// The pointers refer into iface.pages, so they hold only until that vector is changed or replaced.
std::vector<const query::InterfacePage*> pages_in_order(const query::Interface& iface) {
    std::vector<const query::InterfacePage*> order;
    for (const auto& page : iface.pages) order.push_back(&page);
    std::ranges::stable_sort(order, [](const auto* a, const auto* b) {
        if (a->position != b->position) return a->position < b->position;
        return a->id < b->id;
    });
    return order;
}

PageCommandOutcome apply_page_command(DashboardEdit& d, const PageCommand& command) {
    PageCommandOutcome out;
    if (!d.editable || d.saving) return out;
    const query::InterfacePage* current = current_page(d);
    if (current == nullptr) return out;
    // Taken by value, since `current` points into an interface whose pages the steps below may
    // replace.
    const std::string keep_id = current->id;
    if (d.editing) {
        // Must come before the command, so that the command works on the flushed page, and before
        // the layout draft is reset below.
        flush_current_page_edits(d);
        if (!d.working_copy) return out;
        auto shown = change_pages(*d.working_copy, command, keep_id);
        if (!shown) {
            d.notice = shown.error().display();
            return out;
        }
        d.layout_draft.reset();
        d.notice.reset();
        out.select_page = std::move(*shown);
        return out;
    }
    if (!d.loaded) return out;
    query::Interface copy = *d.loaded;
    auto shown = change_pages(copy, command, keep_id);
    if (!shown) {
        d.notice = shown.error().display();
        return out;
    }
    // Set only after the change has succeeded, so a refusal leaves the dashboard open to the next
    // command. `loaded` itself stays unchanged here.
    d.saving = true;
    out.save = PageToStore{std::move(copy), std::move(*shown)};
    return out;
}

}  // namespace zevadev::app
