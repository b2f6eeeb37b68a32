/*
 * Flattens a memory record into the request sent to the cloud: the variant subject becomes a kind
 * word plus optional id and method, and the remaining values are copied over unchanged.
 */
#include "zevadev/desktop_runtime/enrichment/cloud_memory_request.hpp"

#include <utility>

namespace zevadev::desktop_runtime::enrichment {

namespace {

// An empty id becomes an absent one, so the receiver never has to tell an empty string from a
// missing value.
std::optional<std::string> carried(std::string_view id) {
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

// Merges the lambdas into one visitor. There is no catch-all arm, so a new subject alternative
// fails to compile until it is handled here.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

}  // namespace

CloudMemoryRequest cloud_memory_request(const memory::MemoryRecord& memory) {
    CloudMemoryRequest request;
    // The number is the alternative's position in the scope variant, so reordering that variant
    // changes what is sent.
    request.scope = static_cast<std::uint8_t>(memory.scope.index());
    std::visit(Overload{
                   [&](const memory::subject::General&) { request.subject_kind = "general"; },
                   [&](const memory::subject::Integration& s) {
                       request.subject_kind = "integration";
                       request.subject_id = carried(s.provider);
                       // A missing method and an empty one both leave subject_method unset.
                       if (s.method) request.subject_method = carried(*s.method);
                   },
                   [&](const memory::subject::Table& s) {
                       request.subject_kind = "table";
                       request.subject_id = carried(s.table_id);
                   },
                   [&](const memory::subject::Workflow& s) {
                       request.subject_kind = "workflow";
                       request.subject_id = carried(s.workflow_id);
                   },
                   [&](const memory::subject::Skill& s) {
                       request.subject_kind = "skill";
                       request.subject_id = carried(s.skill_id);
                   },
               },
               memory.subject);
    request.key = memory.key;
    request.value = memory.value;
    request.source = memory.source;
    request.confirmed = memory.confirmed;
    request.pinned = memory.pinned;
    return request;
}

}  // namespace zevadev::desktop_runtime::enrichment
