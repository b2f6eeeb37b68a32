/*
 * Creates interfaces and applies edits to their pages and blocks. The apply functions work on a
 * copy of the whole Interface and assign it back after the last check has passed, so a refused
 * edit leaves the caller's object as it was. Inside an edit the list is sorted by position,
 * changed by index and renumbered, which makes position and index equal again. Duplicating,
 * deleting and renaming a page go through apply_page_change, while moving a block between pages is
 * a Remove and then an Add on one shared copy.
 */
#include "zevadev/query/interface_edit.hpp"

#include <algorithm>
#include <map>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "interface/rules.hpp"
#include "zevadev/query/interface_layout.hpp"

namespace zevadev::query {
namespace {

using model::StorageError;
using interface_detail::is_entity_id;
using interface_detail::is_workspace_id;
using Kind = InterfaceBlockContent::Kind;
template <class T>
using Result = std::expected<T, StorageError>;

constexpr std::size_t kMaxNameChars = 64;
// These 59 characters plus the 5 of " copy" make exactly kMaxNameChars, so the two limits have to
// change together.
constexpr std::size_t kCopyNameChars = 59;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// By position, ties by id in byte order; stable.
template <class T>
void sort_by_position(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.id < b.id;
    });
}

// Turns vector order into stored order, so the items must already be in the wanted sequence;
// positions 0, 4, 9 become 0, 1, 2.
template <class T>
void renumber(std::vector<T>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) items[i].position = static_cast<std::int64_t>(i);
}

template <class T>
auto find_id(std::vector<T>& items, std::string_view id) {
    return std::find_if(items.begin(), items.end(), [&](const T& x) { return x.id == id; });
}

// The pointer leads into iface.pages and lasts only until that vector changes or is replaced.
InterfacePage* find_page(Interface& iface, std::string_view id) {
    auto it = find_id(iface.pages, id);
    return it == iface.pages.end() ? nullptr : &*it;
}

// Searches all pages, because an added block's id has to be new to the whole interface and not
// just to its page.
bool id_used(const Interface& iface, std::string_view block_id) {
    for (const auto& p : iface.pages)
        for (const auto& b : p.blocks)
            if (b.id == block_id) return true;
    return false;
}

bool bound_by_control(const InterfacePage& page, std::string_view block_id) {
    for (const auto& b : page.blocks)
        if (const auto* c = std::get_if<FilterControlContent>(&b.content.v))
            for (const auto& binding : c->bindings)
                if (binding.block_id == block_id) return true;
    return false;
}

// Edits the page in place and may have sorted it before failing, so callers work on a throwaway
// copy. The page must lie inside that same copy, or id_used would not see its blocks.
Result<void> change_blocks(Interface& copy, InterfacePage& page, const BlockChange& change) {
    auto& blocks = page.blocks;
    sort_by_position(blocks);
    const auto count = static_cast<std::int64_t>(blocks.size());
    if (const auto* add = std::get_if<BlockChange::Add>(&change.v)) {
        if (blocks.size() >= kMaxPageBlocks || id_used(copy, add->block.id))
            return invalid("interface block id");
        if (!is_entity_id(add->block.id)) return invalid("interface block");
        if (add->block.content.kind() == Kind::Unsupported)
            return invalid("unsupported interface block");
        // A position equal to count is allowed and means the end of the list. Move stops at count
        // - 1, because its list is one shorter after the erase.
        if (add->block.position < 0 || add->block.position > count)
            return invalid("interface position");
        blocks.insert(blocks.begin() + add->block.position, add->block);
    } else if (const auto* replace = std::get_if<BlockChange::Replace>(&change.v)) {
        if (!is_entity_id(replace->block.id)) return invalid("interface block");
        if (replace->block.content.kind() == Kind::Unsupported)
            return invalid("unsupported interface block");
        auto it = find_id(blocks, replace->replaced_id);
        if (it == blocks.end()) return invalid("interface block");
        // Compares with the stored position, since renumbering comes later: for blocks stored at 0
        // and 5, replacing the second needs position 5, not 1. Replace can thus neither rename nor
        // move a block.
        if (replace->block.id != replace->replaced_id || replace->block.position != it->position)
            return invalid("interface block identity");
        *it = replace->block;
    } else if (const auto* move = std::get_if<BlockChange::Move>(&change.v)) {
        if (move->position < 0 || move->position >= count) return invalid("interface position");
        auto it = find_id(blocks, move->block_id);
        if (it == blocks.end()) return invalid("interface block");
        InterfaceBlock moved = std::move(*it);
        // The target index counts after the block is taken out: moving A to 2 in A B C leaves B C
        // and then gives B C A.
        blocks.erase(it);
        blocks.insert(blocks.begin() + move->position, std::move(moved));
    } else {
        const auto& remove = std::get<BlockChange::Remove>(change.v);
        // Removal would leave a filter control pointing at a missing block, so the binding has to
        // go first.
        if (bound_by_control(page, remove.block_id)) return invalid("interface filter binding");
        auto it = find_id(blocks, remove.block_id);
        if (it == blocks.end()) return invalid("interface block");
        blocks.erase(it);
        // Blocks of a removed section stay on the page and become loose.
        for (auto& b : blocks)
            if (b.section_id == remove.block_id) b.section_id.reset();
    }
    renumber(blocks);
    blocks = reflow_page_layout(blocks);
    return {};
}

}  // namespace

// Refuses blank names, control characters and more than 64 characters. Code points are counted,
// not bytes, so 64 letters of two bytes each still pass.
Result<void> check_dashboard_name(std::string_view name) {
    if (model::is_blank(name)) return invalid("interface name");
    std::size_t pos = 0, chars = 0;
    while (pos < name.size()) {
        const char32_t c = model::next_code_point(name, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return invalid("interface name");
        if (++chars > kMaxNameChars) return invalid("interface name");
    }
    return {};
}

// A missing name gets the default, while one that is given but blank is refused. Pages passed in
// are taken over as they stand once their number is within the limit; without them one page with a
// fresh id is made.
Result<Interface> new_interface(std::string_view workspace_id,
                                const std::optional<std::string>& table_id,
                                const std::optional<std::string>& name,
                                std::optional<std::vector<InterfacePage>> pages) {
    if (!is_workspace_id(workspace_id)) return invalid("workspace");
    if (table_id && !is_entity_id(*table_id)) return invalid("table");
    Interface out;
    out.name = name.value_or("Untitled interface");
    if (auto ok = check_dashboard_name(out.name); !ok) return std::unexpected(ok.error());
    if (pages) {
        if (pages->size() > kMaxInterfacePages) return invalid("interface pages");
        out.pages = std::move(*pages);
    } else {
        auto page_id = new_interface_entity_id("page");
        if (!page_id) return std::unexpected(page_id.error());
        InterfacePage page;
        page.id = std::move(*page_id);
        page.name = "Overview";
        out.pages.push_back(std::move(page));
    }
    auto id = new_interface_entity_id("iface");
    if (!id) return std::unexpected(id.error());
    out.id = std::move(*id);
    out.workspace_id = std::string(workspace_id);
    out.table_id = table_id;
    return out;
}

// Success replaces the contents of iface, so pointers to its pages or blocks obtained earlier must
// be fetched again.
Result<void> apply_block_change(Interface& iface, std::string_view page_id,
                                const BlockChange& change) {
    Interface copy = iface;
    InterfacePage* page = find_page(copy, page_id);
    if (!page) return invalid("interface page");
    if (auto ok = change_blocks(copy, *page, change); !ok) return ok;
    iface = std::move(copy);
    return {};
}

// Follows the same index rules as blocks: Add takes 0 to count, Move 0 to count - 1. Remove sets
// no minimum here; delete_page is what keeps the last page.
Result<void> apply_page_change(Interface& iface, const PageChange& change) {
    Interface copy = iface;
    auto& pages = copy.pages;
    sort_by_position(pages);
    const auto count = static_cast<std::int64_t>(pages.size());
    if (const auto* add = std::get_if<PageChange::Add>(&change.v)) {
        if (pages.size() >= kMaxInterfacePages || find_page(copy, add->page.id))
            return invalid("interface page id");
        if (!is_entity_id(add->page.id)) return invalid("interface page");
        if (add->page.position < 0 || add->page.position > count)
            return invalid("interface position");
        pages.insert(pages.begin() + add->page.position, add->page);
    } else if (const auto* replace = std::get_if<PageChange::Replace>(&change.v)) {
        auto it = find_id(pages, replace->replaced_id);
        if (it == pages.end()) return invalid("interface page");
        if (replace->page.id != replace->replaced_id || replace->page.position != it->position)
            return invalid("interface page identity");
        *it = replace->page;
    } else if (const auto* move = std::get_if<PageChange::Move>(&change.v)) {
        if (move->position < 0 || move->position >= count) return invalid("interface position");
        auto it = find_id(pages, move->page_id);
        if (it == pages.end()) return invalid("interface page");
        InterfacePage moved = std::move(*it);
        pages.erase(it);
        pages.insert(pages.begin() + move->position, std::move(moved));
    } else {
        auto it = find_id(pages, std::get<PageChange::Remove>(change.v).page_id);
        if (it == pages.end()) return invalid("interface page");
        pages.erase(it);
    }
    renumber(pages);
    iface = std::move(copy);
    return {};
}

// A section is refused because its blocks would be left behind, and a control with bindings
// because these name blocks of its own page. If a later step fails, for example on a full target
// page, the copy is dropped and the block stays on its source page.
Result<void> move_block_to_page(Interface& iface, std::string_view source_page_id,
                                std::string_view block_id, std::string_view target_page_id) {
    if (source_page_id == target_page_id) return invalid("interface page");
    Interface copy = iface;
    InterfacePage* source = find_page(copy, source_page_id);
    if (!source) return invalid("interface block");
    auto it = find_id(source->blocks, block_id);
    if (it == source->blocks.end()) return invalid("interface block");
    if (const auto* c = std::get_if<FilterControlContent>(&it->content.v); c && !c->bindings.empty())
        return invalid("interface filter binding");
    if (it->content.kind() == Kind::Section) return invalid("interface section");
    // Copied before the removal, which erases the element behind the iterator. The section stays
    // on the source page, so the link to it is cleared.
    InterfaceBlock moved = *it;
    moved.section_id.reset();
    // Remove must come first: while the block is still on the source page, id_used would find its
    // id and the Add would be refused.
    if (auto ok = change_blocks(copy, *source, {BlockChange::Remove{std::string(block_id)}}); !ok)
        return ok;
    InterfacePage* target = find_page(copy, target_page_id);
    if (!target) return invalid("interface page");
    moved.position = static_cast<std::int64_t>(target->blocks.size());
    if (auto ok = change_blocks(copy, *target, {BlockChange::Add{std::move(moved)}}); !ok)
        return ok;
    iface = std::move(copy);
    return {};
}

// Cuts by code points so that no multi-byte character is split, then trims trailing white space
// before adding the suffix. A name of 64 characters keeps 59 and ends up with at most 64.
std::string copy_name(std::string_view name) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < kCopyNameChars && pos < name.size(); ++i)
        model::next_code_point(name, pos);
    return std::string(model::trim_white_space_end(name.substr(0, pos))) + " copy";
}

// The first pass gives out new ids and records old to new; the second rewrites section ids and
// bindings. One pass would not do, since a block may refer to one further down. References to ids
// outside this page are kept. On failure the page is left partly renamed, so pass a copy.
Result<void> assign_fresh_page_ids(InterfacePage& page) {
    auto page_id = new_interface_entity_id("page");
    if (!page_id) return std::unexpected(page_id.error());
    page.id = std::move(*page_id);
    std::map<std::string, std::string, std::less<>> renamed;
    for (auto& b : page.blocks) {
        auto id = new_interface_entity_id("block");
        if (!id) return std::unexpected(id.error());
        renamed[b.id] = *id;
        b.id = std::move(*id);
    }
    for (auto& b : page.blocks) {
        if (b.section_id)
            if (auto it = renamed.find(*b.section_id); it != renamed.end()) b.section_id = it->second;
        if (auto* c = std::get_if<FilterControlContent>(&b.content.v))
            for (auto& binding : c->bindings)
                if (auto it = renamed.find(binding.block_id); it != renamed.end())
                    binding.block_id = it->second;
    }
    return {};
}

// Sorts its own list so that the distance from the start is the index apply_page_change will use:
// a page at index 2 gets its copy at 3, directly behind it.
Result<std::string> duplicate_page(Interface& iface, std::string_view page_id) {
    std::vector<InterfacePage> ordered = iface.pages;
    sort_by_position(ordered);
    auto it = find_id(ordered, page_id);
    if (it == ordered.end()) return invalid("interface page");
    InterfacePage copy = *it;
    if (auto ok = assign_fresh_page_ids(copy); !ok) return std::unexpected(ok.error());
    copy.name = copy_name(it->name);
    copy.position = (it - ordered.begin()) + 1;
    std::string id = copy.id;
    if (auto ok = apply_page_change(iface, {PageChange::Add{std::move(copy)}}); !ok)
        return std::unexpected(ok.error());
    return id;
}

// The count is checked before the lookup, so with a single page even an unknown id gets this
// error.
Result<void> delete_page(Interface& iface, std::string_view page_id) {
    if (iface.pages.size() < 2) return invalid("interface pages");
    return apply_page_change(iface, {PageChange::Remove{std::string(page_id)}});
}

Result<void> rename_page(Interface& iface, std::string_view page_id, std::string_view name) {
    if (auto ok = check_dashboard_name(name); !ok) return ok;
    InterfacePage* page = find_page(iface, page_id);
    if (!page) return invalid("interface page");
    // Only the name differs, so the check of id and position in Replace passes.
    InterfacePage renamed = *page;
    renamed.name = std::string(name);
    return apply_page_change(iface, {PageChange::Replace{std::string(page_id), std::move(renamed)}});
}

}  // namespace zevadev::query
