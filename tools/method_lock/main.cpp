// Writes the method lock text for the carried connector definitions:
//   zevadev-method-lock OUTPUT DEFINITION.json...
// Each definition's provider id is its file name without ".json". The output is rewritten only
// when its bytes change, so an unchanged lock does not rebuild what embeds it.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "method_lock.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: zevadev-method-lock OUTPUT DEFINITION.json...\n";
        return 2;
    }
    std::vector<std::string> ids, texts;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << argv[i] << "\n";
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        ids.push_back(std::filesystem::path(argv[i]).stem().string());
        texts.push_back(text.str());
    }
    std::vector<zevadev::connectors::LockSource> sources;
    for (std::size_t i = 0; i < ids.size(); ++i) sources.push_back({ids[i], texts[i]});
    auto lock = zevadev::connectors::make_method_locks(sources);
    if (!lock) {
        std::cerr << lock.error() << "\n";
        return 1;
    }
    std::ifstream old(argv[1], std::ios::binary);
    std::ostringstream old_text;
    if (old) old_text << old.rdbuf();
    if (old && old_text.str() == *lock) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << *lock;
    return out ? 0 : 1;
}
