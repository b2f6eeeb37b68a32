// The written form: a second reading of the raw text that takes each example and default as
// the text writes it. Unlike the first reading it refuses a repeat of its own keys.

#include "method_lock.hpp"
#include "reading.hpp"

namespace zevadev::connectors::detail {

namespace {

// Recurses through the children, so an error at any depth comes back as the error of the whole
// reading. The index i follows the order of the fields array: 0 is the example, 1 the default, 2
// the children. Reordering that array without changing the lambda would store values in the wrong
// member.
json::ReadResult read_written_input(const Reader& r, WrittenInput& in) {
    static constexpr std::string_view fields[] = {"example", "default", "children"};
    const json::RecordForm form{"struct WrittenInput", fields, json::UnknownFields::Skip, false};
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> json::ReadResult {
        if (i == 2)
            return v.read_array("a sequence", [&](std::size_t, const Reader& item) {
                // The slot is added before the item is read, so children keep the order of the
                // text, which apply_written_inputs relies on to pair them. The recursion grows
                // only the new child's own list, so the reference to back() stays valid while it
                // is in use.
                in.children.emplace_back();
                return read_written_input(item, in.children.back());
            });
        // A null leaves the member unset, and apply_written_inputs then keeps whatever the catalog
        // input already holds.
        if (!v.value().is_null())
            (i == 0 ? in.example : in.default_value) = json_text_of_value(v.value());
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return {};
}

}  // namespace

std::expected<std::vector<WrittenMethod>, json::Error> read_written_methods(std::string_view text) {
    auto parsed = json::parse(text);  // every member kept, so repeats are seen
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const Reader file(*parsed, json::Source::Text, text);
    std::vector<WrittenMethod> out;
    static constexpr std::string_view file_fields[] = {"methods"};
    static constexpr std::string_view method_fields[] = {"inputs", "example"};
    auto read = file.read_record(
        {"struct WrittenFile", file_fields, json::UnknownFields::Skip, false},
        [&](std::size_t, const Reader& methods) -> json::ReadResult {
            return methods.read_array(
                "a sequence", [&](std::size_t, const Reader& m) -> json::ReadResult {
                    // One entry is added per item even if it has neither inputs nor example, so
                    // positions in the result match positions in the text. Nothing else is added
                    // to the list while this item is read, which keeps the reference below valid.
                    out.emplace_back();
                    WrittenMethod& method = out.back();
                    auto r = m.read_record(
                        {"struct WrittenMethod", method_fields, json::UnknownFields::Skip, false},
                        [&](std::size_t i, const Reader& v) -> json::ReadResult {
                            // Index 1 is the example in method_fields, so what falls through is
                            // the inputs list.
                            if (i == 1) {
                                if (!v.value().is_null())
                                    method.example = json_text_of_value(v.value());
                                return {};
                            }
                            return v.read_array("a sequence", [&](std::size_t, const Reader& item) {
                                method.inputs.emplace_back();
                                return read_written_input(item, method.inputs.back());
                            });
                        });
                    if (!r) return std::unexpected(std::move(r.error()));
                    return {};
                });
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// Overlays the written examples and defaults on the catalog inputs, pairing them by position and
// not by key. If the lists differ in length, the surplus on either side is left alone. A failure
// stops at once, but inputs handled before it keep their new values.
Check apply_written_inputs(std::vector<CatalogInput>& inputs, std::span<const WrittenInput> written,
                           const std::string& base) {
    for (std::size_t k = 0; k < std::min(inputs.size(), written.size()); ++k) {
        CatalogInput& input = inputs[k];
        const WrittenInput& w = written[k];
        const std::string path = base + "/" + std::to_string(k);
        if (w.example) {
            const bool structured =
                input.type == InputType::array || input.type == InputType::object;
            // For other types this holds a default value that is not looked at, since the
            // condition below tests structured first.
            auto as_string =
                structured ? json::parse(*w.example) : std::expected<Value, json::Error>();
            // An array or object example may be written as a JSON string that holds the JSON. For
            // an array input, the string "[1, 2]" is stored as [1, 2] with its spacing kept, while
            // the string "{}" fails at a path such as base/0/example. An example written directly
            // as an array or object takes the else branch.
            if (structured && as_string && as_string->is_string()) {
                const std::string content = as_string->as_string();
                auto inner = json::parse(content);
                const bool fits = inner && (input.type == InputType::array ? inner->is_array()
                                                                           : inner->is_object());
                if (!fits)
                    return fail(path + "/example",
                                fill("the exact JSON text of {}",
                                     input.type == InputType::array ? "an array" : "an object"));
                input.example = content;
            } else {
                input.example = w.example;
            }
        }
        // Defaults are taken as written, without the unwrapping that examples get.
        if (w.default_value) input.default_value = w.default_value;
        if (auto r = apply_written_inputs(input.children, w.children, path + "/children"); !r)
            return r;
    }
    return {};
}

}  // namespace zevadev::connectors::detail
