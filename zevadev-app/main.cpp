// Program entry. Start-up grows here step by step; until the window exists the program reports
// honestly that it has nothing to show and ends.

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zevadev 0.1.0\n");
            return 0;
        }
    }
    std::fprintf(stderr, "zevadev: the application window is not available in this build yet\n");
    return 1;
}
