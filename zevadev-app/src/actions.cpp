// Registration of the program's actions with the toolkit's registry.
#include "zevadev/app/actions.hpp"

namespace zevadev {
namespace {

// One type list drives both functions, so the registered actions and the reported names cannot
// drift apart.
template <class... A>
struct ActionList {
    // The comma fold calls register_action once per type, from left to right.
    static void register_all() { (ui::register_action<A>(), ...); }
    // The pack expands in list order, so the order of AllActions is the order callers see.
    static std::vector<std::string_view> names() { return {A::action_name...}; }
};

using AllActions = ActionList<
    ToggleEnrichments,
    ToggleIntegrations,
    ToggleInterfaces,
    ToggleVersionControl,
    ToggleSettings,
    ToggleAgent,
    ToggleSidebar,
    ToggleCommandPalette,
    ZoomIn,
    ZoomOut,
    ResetZoom,
    FocusSearch,
    OpenFilter,
    OpenSort,
    OpenFields,
    CloseTab,
    ClosePanel,
    NextTableTab,
    PrevTableTab,
    MoveAgentTabLeft,
    MoveAgentTabRight,
    UndoTableChange,
    RedoTableChange,
    SelectAllRows,
    ToggleRow,
    ExpandRow,
    CheckForUpdates,
    CreateDiagnosticBundle,
    CellUp,
    CellDown,
    CellLeft,
    CellRight,
    CellNext,
    CellPrev,
    EditCell,
    RunCell,
    ClearCell,
    CellEscape,
    SaveExpandedCell,
    CancelExpandedCell,
    CancelTableRename,
    FormEnter,
    FormNext,
    FormPrev,
    FormRowUp,
    FormRowDown,
    FormAddRow,
    FormDeleteRow,
    FormBackspace,
    FormUp,
    FormDown,
    FormSpace,
    FormEscape,
    SlashUp,
    SlashDown,
    SlashPick,
    SlashClose,
    EditInterface,
    SaveInterface,
    RefreshInterface,
    CancelInterfaceEdit,
    Quit,
    About,
    MinimizeWindow,
    ZoomWindow,
    ContactSupport,
    ReportSecurityIssue,
    WhatsNew,
    StarOnGitHub,
    ThirdPartyNotices>;

// Known by name before program main runs, so that menus and bindings can name them.
[[maybe_unused]] const bool registered_at_load = (AllActions::register_all(), true);

}  // namespace

// The vector is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string_view>& program_action_names() {
    static const std::vector<std::string_view> names = AllActions::names();
    return names;
}

// Goes through the same list as the load-time pass. When this code sits in a static library, a
// call to this function also makes the linker include this object, and with it registered_at_load.
void register_program_actions() { AllActions::register_all(); }

}  // namespace zevadev
