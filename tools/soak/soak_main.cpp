// Long unattended run of both relay sequences on virtual cards with faults on, checking the
// window's counters against the cards' ground truth. Usage: velmora-soak [SECONDS] [--json PATH]
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "soak/soak_run.hpp"

int main(int argc, char** argv) {
    double seconds = 600.0;
    const char* json_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json_path = argv[++i];
        } else {
            char* end = nullptr;
            seconds = std::strtod(argv[i], &end);
            if (end == argv[i] || *end != '\0' || seconds <= 0) {
                std::fprintf(stderr, "usage: %s [SECONDS] [--json PATH]\n", argv[0]);
                return 2;
            }
        }
    }
    // Nothing is shown: the window runs on Qt's offscreen platform unless one is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    velmora::SoakOptions options;
    options.seconds = seconds;
    const velmora::SoakReport report = velmora::SoakRun(options).run();
    std::cout << report.summary() << std::flush;
    if (json_path) {
        std::ofstream out(json_path);
        out << report.json() << "\n";
    }
    return report.ok() ? 0 : 1;
}
