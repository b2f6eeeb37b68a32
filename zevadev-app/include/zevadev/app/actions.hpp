/*
 * Declares one type per UI command, so that menus, key bindings and handlers can refer to the same
 * command by type or by name. Declaring a type here does not register it: registration and
 * program_action_names both work from a separate type list in actions.cpp. A new action therefore
 * needs an entry there too, at the matching position, because the names are promised in
 * declaration order.
 */
#pragma once

// The program's UI actions: dataless commands named "zevadev::<Type>". All of them are
// registered with the toolkit's action registry at load (actions.cpp), before menus and key
// bindings are made.

#include "zevadev/ui/action.hpp"

#include <string_view>
#include <vector>

namespace zevadev {

// The type's name is part of the action's string name, and DefaultBinding refers to actions by
// string. Renaming a type therefore means changing the binding text too, which the compiler does
// not check.
ZV_ACTION("zevadev", ToggleEnrichments);
ZV_ACTION("zevadev", ToggleIntegrations);
ZV_ACTION("zevadev", ToggleInterfaces);
ZV_ACTION("zevadev", ToggleVersionControl);
ZV_ACTION("zevadev", ToggleSettings);
ZV_ACTION("zevadev", ToggleAgent);
ZV_ACTION("zevadev", ToggleSidebar);
ZV_ACTION("zevadev", ToggleCommandPalette);
ZV_ACTION("zevadev", ZoomIn);
ZV_ACTION("zevadev", ZoomOut);
ZV_ACTION("zevadev", ResetZoom);
ZV_ACTION("zevadev", FocusSearch);
ZV_ACTION("zevadev", OpenFilter);
ZV_ACTION("zevadev", OpenSort);
ZV_ACTION("zevadev", OpenFields);
ZV_ACTION("zevadev", CloseTab);
ZV_ACTION("zevadev", ClosePanel);
ZV_ACTION("zevadev", NextTableTab);
ZV_ACTION("zevadev", PrevTableTab);
ZV_ACTION("zevadev", MoveAgentTabLeft);
ZV_ACTION("zevadev", MoveAgentTabRight);
ZV_ACTION("zevadev", UndoTableChange);
ZV_ACTION("zevadev", RedoTableChange);
ZV_ACTION("zevadev", SelectAllRows);
ZV_ACTION("zevadev", ToggleRow);
ZV_ACTION("zevadev", ExpandRow);
ZV_ACTION("zevadev", CheckForUpdates);
ZV_ACTION("zevadev", CreateDiagnosticBundle);
// CellUp, FormUp and SlashUp are distinct actions. A DefaultBinding can carry a context, so one
// keystroke can stand for a different action in each context.
ZV_ACTION("zevadev", CellUp);
ZV_ACTION("zevadev", CellDown);
ZV_ACTION("zevadev", CellLeft);
ZV_ACTION("zevadev", CellRight);
ZV_ACTION("zevadev", CellNext);
ZV_ACTION("zevadev", CellPrev);
ZV_ACTION("zevadev", EditCell);
ZV_ACTION("zevadev", RunCell);
ZV_ACTION("zevadev", ClearCell);
ZV_ACTION("zevadev", CellEscape);
ZV_ACTION("zevadev", SaveExpandedCell);
ZV_ACTION("zevadev", CancelExpandedCell);
ZV_ACTION("zevadev", CancelTableRename);
ZV_ACTION("zevadev", FormEnter);
ZV_ACTION("zevadev", FormNext);
ZV_ACTION("zevadev", FormPrev);
ZV_ACTION("zevadev", FormRowUp);
ZV_ACTION("zevadev", FormRowDown);
ZV_ACTION("zevadev", FormAddRow);
ZV_ACTION("zevadev", FormDeleteRow);
ZV_ACTION("zevadev", FormBackspace);
ZV_ACTION("zevadev", FormUp);
ZV_ACTION("zevadev", FormDown);
ZV_ACTION("zevadev", FormSpace);
ZV_ACTION("zevadev", FormEscape);
ZV_ACTION("zevadev", SlashUp);
ZV_ACTION("zevadev", SlashDown);
ZV_ACTION("zevadev", SlashPick);
ZV_ACTION("zevadev", SlashClose);
ZV_ACTION("zevadev", EditInterface);
ZV_ACTION("zevadev", SaveInterface);
ZV_ACTION("zevadev", RefreshInterface);
ZV_ACTION("zevadev", CancelInterfaceEdit);
// The Quit command is also the model for SIGTERM and SIGINT, which quit_on_termination_signals
// routes the same way on the UI thread.
ZV_ACTION("zevadev", Quit);
ZV_ACTION("zevadev", About);
ZV_ACTION("zevadev", MinimizeWindow);
ZV_ACTION("zevadev", ZoomWindow);
ZV_ACTION("zevadev", ContactSupport);
ZV_ACTION("zevadev", ReportSecurityIssue);
ZV_ACTION("zevadev", WhatsNew);
ZV_ACTION("zevadev", StarOnGitHub);
ZV_ACTION("zevadev", ThirdPartyNotices);

// The names of all program actions, in declaration order.
const std::vector<std::string_view>& program_action_names();

// Registers every program action (idempotent; also done at load).
void register_program_actions();

}  // namespace zevadev
