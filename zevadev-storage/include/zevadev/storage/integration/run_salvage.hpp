#pragma once

// Salvage of a run's dispatched items: an item whose paid call was answered and stored, but whose
// checkpoint never ran (the process ended, or the run failed, in between), is put through the
// checkpoint with the stored answer. No provider is called. What cannot be salvaged stays
// dispatched for the caller's settlement; problems are written to standard error.

#include <string_view>

namespace zevadev::storage {

class StoreHandle;

// For a running or stopping run of the handle's workspace; prints
// "enrichment run {id}: settled answers skipped: {error}" when the run cannot be read and
// "enrichment run {id}: a settled answer stays lost: {error}" for an item that fails.
void salvage_settled_answers(const StoreHandle& handle, std::string_view run_id);

}  // namespace zevadev::storage
