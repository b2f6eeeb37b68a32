/*
 * Deletes chosen parts of a JSON answer in place. Each path is cut at its first "/", the text
 * before it is ignored, and the rest is split into unescaped segments that drive a walk from the
 * root. A path without "/" or one that leads nowhere changes nothing.
 */
#include "zevadev/model/answer_paths.hpp"

#include <utility>

namespace zevadev::model {

namespace json = platform::json;

namespace {

// "~1" is replaced in a first pass and "~0" in a second, so "~01" ends as the literal "~1". The
// reverse order would turn it into "/".
std::string unescape_segment(std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == '~' && i + 1 < piece.size() && piece[i + 1] == '1') {
            out.push_back('/');
            ++i;
        } else {
            out.push_back(piece[i]);
        }
    }
    std::string done;
    done.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '~' && i + 1 < out.size() && out[i + 1] == '0') {
            done.push_back('~');
            ++i;
        } else {
            done.push_back(out[i]);
        }
    }
    return done;
}

}  // namespace

void remove_json_segments(json::Value& value, std::span<const std::string> segments) {
    if (segments.empty()) return;
    // (value, index of the segment to apply there)
    std::vector<std::pair<json::Value*, std::size_t>> work{{&value, 0}};
    while (!work.empty()) {
        // Copied before the pop, because the pushes below may move the vector's storage.
        auto [at, index] = work.back();
        work.pop_back();
        const std::string& segment = segments[index];
        const bool last = index + 1 == segments.size();
        if (at->is_object()) {
            if (last) {
                if (segment == "*") at->members().clear();
                else at->take_member(segment);
            } else if (segment == "*") {
                for (auto& member : at->members()) work.emplace_back(&member.value, index + 1);
            } else if (json::Value* next = at->find(segment)) {
                work.emplace_back(next, index + 1);
            }
        } else if (at->is_array()) {
            // Arrays are entered only through "*"; a segment such as "0" leaves the array as it
            // is.
            if (segment != "*") continue;
            if (last) at->items().clear();
            else
                for (auto& item : at->items()) work.emplace_back(&item, index + 1);
        }
    }
}

void prune_answer_paths(json::Value& answer, std::span<const std::string_view> paths) {
    for (std::string_view path : paths) {
        const std::size_t first = path.find('/');
        if (first == std::string_view::npos) continue;
        std::vector<std::string> segments;
        std::size_t at = first + 1;
        for (;;) {
            const std::size_t slash = path.find('/', at);
            // On the last segment slash is npos, and substr clamps the huge length to the end of
            // the path.
            segments.push_back(unescape_segment(path.substr(at, slash - at)));
            if (slash == std::string_view::npos) break;
            at = slash + 1;
        }
        remove_json_segments(answer, segments);
    }
}

}  // namespace zevadev::model
