// Compares the reader with Python's json module on the committed corpus: every document Python
// accepts must read to the same tree (member order, duplicate members, number texts, strings),
// every document Python refuses must be refused here too.

#include "zevadev/platform/json.hpp"

#include "zevadev/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zevadev::platform::json {
namespace {

namespace fs = std::filesystem;

// Root of the corpus: the accept, reject and reject_only_here folders sit beneath it, next to the
// canonical.py script that python_answers runs.
const fs::path corpus = fs::path(ZEVADEV_TEST_DATA_DIR) / "json";

// Binary mode keeps line endings and stray bytes as they are on disk, so both readers judge the
// same input. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Directory iteration has no specified order. Sorting fixes it, and DamagedDocumentsAgree depends
// on that because it picks its sources by index. A missing folder makes the iterator throw.
std::vector<fs::path> documents(const char* folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(corpus / folder)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Python's answer for each document: its canonical text, or "ERR".
std::map<std::string, std::string> python_answers(const std::vector<fs::path>& files,
                                                  bool strings = false) {
    std::map<std::string, std::string> out;
    // One Python process answers for the whole list, with each path passed as its own quoted
    // argument.
    std::string command = "python3 '" + (corpus / "canonical.py").string() + "'";
    if (strings) command += " --strings";
    for (const auto& f : files) command += " '" + f.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // An empty map is how failure is reported, here and after a bad exit status. Callers notice
    // because they compare the number of answers with the number of files before looking one up.
    if (!pipe) return out;
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    if (pclose(pipe) != 0) return {};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line holds the file name, a tab and the answer, so "a.json\tERR" stores ERR under
        // a.json. Splitting at the first tab leaves later ones in the answer. Keys are bare file
        // names, so two files of the same name in one call would share an entry.
        const auto tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// A string as Python's json.dumps(ensure_ascii=True) writes it.
void python_string(std::string_view s, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    auto u4 = [&](unsigned v) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
    };
    out.push_back('"');
    // Decodes one UTF-8 sequence per round. The lead byte gives the length and the top bits, and
    // each following byte adds six more: C3 A9 starts as 3, then (3 << 6) | 0x29 is 0xE9. The
    // input must be well-formed, since the following bytes are read without a length check.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        unsigned cp = c;
        std::size_t len = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            len = 2;
        }
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        i += len;
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (cp >= 0x20 && cp < 0x7F) {
                out.push_back(static_cast<char>(cp));
            } else if (cp >= 0x10000) {
                // For U+1F600 the remainder is 0xF600: its top ten bits, 0x3D, give D83D and its
                // low ten bits, 0x200, give DE00.
                cp -= 0x10000;
                u4(0xD800 + (cp >> 10));
                u4(0xDC00 + (cp & 0x3FF));
            } else {
                u4(cp);
            }
        }
    }
    out.push_back('"');
}

// The canonical tagged tree that canonical.py prints, built from our tree (recursive: the
// corpus is shallow enough).
void canonical(const Value& v, std::string& out) {
    // The tags keep values of different kinds apart, so the number 1 and the string "1" cannot
    // compare equal. For example {"a":[1]} becomes ["obj",[["a",["arr",[["num","1"]]]]]]. The
    // layout must match the script's output byte for byte, as the tests compare plain strings.
    switch (v.kind()) {
    case Kind::Null: out += "[\"null\"]"; break;
    case Kind::Boolean: out += v.as_bool() ? "[\"bool\",true]" : "[\"bool\",false]"; break;
    case Kind::Number:
        out += "[\"num\",";
        // The number goes out as its source text in quotes, so 1.50 and 1.5 count as different and
        // no conversion to floating point can hide a misread digit.
        python_string(v.number_text(), out);
        out += ']';
        break;
    case Kind::String:
        out += "[\"str\",";
        python_string(v.as_string(), out);
        out += ']';
        break;
    case Kind::Array:
        out += "[\"arr\",[";
        for (std::size_t i = 0; i < v.items().size(); ++i) {
            if (i) out += ',';
            canonical(v.items()[i], out);
        }
        out += "]]";
        break;
    case Kind::Object:
        out += "[\"obj\",[";
        // Members are written as a list of key and value pairs in document order, so a lost
        // duplicate or a changed order shows up as a difference.
        for (std::size_t i = 0; i < v.members().size(); ++i) {
            if (i) out += ',';
            out += '[';
            python_string(v.members()[i].key, out);
            out += ',';
            canonical(v.members()[i].value, out);
            out += ']';
        }
        out += "]]";
        break;
    }
}

// Fixture for the tests that need Python. A skip raised in SetUp keeps the test body from running,
// so a machine without python3 reports skipped tests and not failures.
class JsonPython : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 is not available";
    }
    // Passed to every parse in these tests. It also bounds how deep canonical can recurse on a
    // tree read here.
    ParseOptions options_{.max_depth = 1000};
};

TEST_F(JsonPython, AcceptedDocumentsReadAlike) {
    const auto files = documents("accept");
    ASSERT_FALSE(files.empty());
    const auto answers = python_answers(files);
    // Fewer answers than files means the script failed or left a document out. Stopping here keeps
    // the lookups by name below from throwing.
    ASSERT_EQ(answers.size(), files.size());
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        const std::string text = read_file(f);
        // Checks the corpus itself: a document that Python refuses does not belong in the accept
        // folder.
        ASSERT_NE(answers.at(name), "ERR") << name << " must be valid JSON";
        auto v = parse(text, options_);
        ASSERT_TRUE(v) << name << ": " << v.error().text();
        std::string ours;
        canonical(*v, ours);
        EXPECT_EQ(ours, answers.at(name)) << name;
        // Written compact and read again, the tree is unchanged.
        auto again = parse(to_compact(*v), options_);
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(*again, *v) << name;
        // The indented form goes through the same round trip, so the whitespace it adds must not
        // alter the tree.
        auto pretty = parse(to_pretty(*v), options_);
        ASSERT_TRUE(pretty) << name;
        EXPECT_EQ(*pretty, *v) << name;
    }
}

TEST_F(JsonPython, RefusedDocumentsAreRefused) {
    const auto files = documents("reject");
    ASSERT_FALSE(files.empty());
    const auto answers = python_answers(files);
    ASSERT_EQ(answers.size(), files.size());
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        EXPECT_EQ(answers.at(name), "ERR") << name << " must be invalid JSON";
        auto v = parse(read_file(f), options_);
        EXPECT_FALSE(v) << name;
        // A refusal must also say where it happened: syntax errors carry a position, unlike the
        // errors built by hand in the reader tests.
        if (!v) {
            EXPECT_TRUE(v.error().position.has_value()) << name;
        }
    }
}

// Every key and string of the corpus, written by our writer, against json.dumps: the same
// escapes (quote, backslash, \b \t \n \f \r, \u00xx for other controls, everything else
// as UTF-8).
TEST_F(JsonPython, StringEscapesMatchPython) {
    const auto files = documents("accept");
    // With the strings flag, the answer for a document is a single JSON array of its keys and
    // string values, which the loop below rebuilds.
    const auto answers = python_answers(files, true);
    ASSERT_EQ(answers.size(), files.size());
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        auto v = parse(read_file(f), options_);
        ASSERT_TRUE(v) << name;
        std::string ours = "[";
        bool first = true;
        // Document order: a member's key, then what its value holds.
        std::vector<std::pair<const Value*, const std::string*>> work{{&*v, nullptr}};
        // An explicit stack replaces recursion. Children are pushed last to first, so the first
        // one is popped next and its whole subtree is finished before its sibling. For
        // {"a":["x"],"b":"y"} the result is ["a","x","b","y"]. The stack holds pointers into v,
        // which must stay unchanged during the walk.
        while (!work.empty()) {
            auto [x, key] = work.back();
            work.pop_back();
            auto emit = [&](const std::string& s) {
                if (!first) ours += ',';
                first = false;
                write_string(s, ours);
            };
            // The key goes out before the value is looked at. The root and array elements carry a
            // null key and skip this step.
            if (key) emit(*key);
            if (x->is_string()) emit(x->as_string());
            if (x->is_array())
                for (auto it = x->items().rbegin(); it != x->items().rend(); ++it)
                    work.emplace_back(&*it, nullptr);
            if (x->is_object())
                for (auto it = x->members().rbegin(); it != x->members().rend(); ++it)
                    work.emplace_back(&it->value, &it->key);
        }
        ours += ']';
        EXPECT_EQ(ours, answers.at(name)) << name;
    }
}

// Python keeps lone surrogate escapes in its strings; UTF-8 cannot hold them, so these are
// refused here.
TEST_F(JsonPython, LoneSurrogateEscapesAreRefusedHereOnly) {
    const auto files = documents("reject_only_here");
    const auto answers = python_answers(files);
    ASSERT_EQ(answers.size(), files.size());
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        // Python must accept the document; otherwise it would be plain invalid JSON and belong in
        // the reject folder.
        EXPECT_NE(answers.at(name), "ERR") << name;
        EXPECT_FALSE(parse(read_file(f), options_)) << name;
    }
}

// Documents made by damaging the corpus at random (a fixed seed, so every run sees the same
// ones): both readers must agree on every one, on the refusal as on the tree read.
TEST_F(JsonPython, DamagedDocumentsAgree) {
    std::vector<std::string> sources;
    for (const auto& f : documents("accept")) {
        std::string text = read_file(f);
        // Each edit adds at most one byte and there are at most three, so a damaged text stays
        // within 3999 + 3 = 4002 bytes.
        if (text.size() < 4000) sources.push_back(std::move(text));
    }
    ASSERT_FALSE(sources.empty());
    // Mixes JSON punctuation, digits, letters found in the literals, and bytes that break or start
    // UTF-8 sequences. The view's length ends at the first zero byte, so one cannot be added to
    // this literal as it is built now.
    static constexpr std::string_view alphabet =
        "{}[]\",:\\/0123456789eE.-+ tfnulu\t\n\x01\x7f\x80\xbf\xc3\xe2\xed\xf0\xff";
    std::mt19937 random(20240305);
    // Gives an index from 0 to n - 1. n must be at least 1, because 0 - 1 would wrap to the
    // largest value; the callers check for empty input first. An added or removed call shifts
    // every later draw and so changes the generated documents.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const zevadev::testing::TempDir dir;
    std::vector<fs::path> files;
    std::map<std::string, std::string> texts;
    for (int i = 0; i < 600; ++i) {
        std::string text = sources[pick(sources.size())];
        const int edits = 1 + static_cast<int>(pick(3));
        // An earlier edit may have removed the last byte, and there is then no position left to
        // pick.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = pick(text.size());
            // The four edits are: drop a byte, insert one, overwrite one (perhaps with the same
            // byte), or drop a run of 1 to 8. The erase is cut off at the end of the text, so a
            // run of 8 starting at the last byte removes one byte.
            switch (pick(4)) {
            case 0: text.erase(at, 1); break;
            case 1: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
            case 2: text[at] = alphabet[pick(alphabet.size())]; break;
            default: text.erase(at, pick(8) + 1); break;
            }
        }
        const std::string name = "damaged" + std::to_string(i) + ".json";
        std::ofstream(dir.path() / name, std::ios::binary) << text;
        files.push_back(dir.path() / name);
        // The text is kept in memory under the name that the answers will use, so it can be parsed
        // and shown in messages without reading the file back. The move comes after the file is
        // written.
        texts[name] = std::move(text);
    }
    const auto answers = python_answers(files);
    ASSERT_EQ(answers.size(), files.size());
    int accepted = 0;
    for (const auto& [name, text] : texts) {
        auto v = parse(text, options_);
        const std::string& expected = answers.at(name);
        if (expected == "ERR") {
            EXPECT_FALSE(v) << name << ": " << text;
            continue;
        }
        // The one permitted disagreement: Python accepts a lone surrogate escape that is refused
        // here. It is recognised by the word in the error message, so rewording that message would
        // make the next check fail.
        if (!v && v.error().message.find("surrogate") != std::string::npos) continue;
        ASSERT_TRUE(v) << name << ": " << v.error().text() << "\n" << text;
        std::string ours;
        canonical(*v, ours);
        EXPECT_EQ(ours, expected) << name;
        ++accepted;
    }
    // The damage leaves enough documents valid for the comparison of trees to mean something.
    EXPECT_GT(accepted, 30);
}

}  // namespace
}  // namespace zevadev::platform::json
