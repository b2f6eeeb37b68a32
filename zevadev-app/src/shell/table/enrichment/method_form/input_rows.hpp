#pragma once

// The rows of a method's inputs: which kind of row an input gets, the one action behind every
// source menu item, the trigger text, and the row itself.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/table/enrichment/method_form/method_form.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class EnrichmentSidebar;

enum class InputRowKind : std::uint8_t { Schema, Toggle, Prompt, Choice, Source };

// "schema" while the form has an output fields editor; otherwise by the catalog input: boolean,
// template, string or enum with choices, and Source for everything else (also inputs the catalog
// does not declare).
InputRowKind input_row_kind(const MethodForm& form, const std::string& input_name);

// A menu item's action: leaves typed mode, sets or clears the binding, enters typed mode when
// `typed`. Nothing unless the sidebar still shows a method form.
void apply_source_choice(EnrichmentSidebar& sidebar, const std::string& input_name,
                         std::optional<model::InputBinding> binding, bool typed);

// The source menu's trigger: "Type a value…" in typed mode, the bound field's name, "field →
// path", "On", a string's text or compact JSON, else the placeholder ("Select model…" for
// Choice rows, "Select field…" otherwise).
std::string source_trigger_text(const MethodForm& form, const std::string& input_name);

// The label of an input: the catalog's, a readable form of its name, or the name.
std::string method_input_label(const MethodForm& form, const std::string& input_name);

// The inputs the body lists: required then further, those with choices first, the web search
// inputs of the language-model providers only when shown or bound.
std::vector<std::string> listed_method_inputs(const MethodForm& form);

// "enrichment-input-{name}" with its label and the row by kind (the output fields section for
// "schema"); none for a prompt that is not typed.
std::optional<ui::Element> render_method_input_row(const EnrichmentSidebar& sidebar,
                                                   const MethodForm& form,
                                                   const std::string& input_name,
                                                   ui::ViewContext<EnrichmentSidebar>& cx);

}  // namespace zevadev::app
