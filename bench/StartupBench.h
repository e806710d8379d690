#pragma once
// Time from starting a process to its window shown and painted: the tool's (with its port open on
// the sensor) next to an empty Qt Widgets window's, and to the same window holding one label of
// Chinese text. The programs run in turn, so drift hits them alike.
#include <QString>
#include <vector>

// Milliseconds of each start, whole and by stage.
struct StartupTimes {
    std::vector<double> total;
    std::vector<double> load;  // process start to main(): exec and dynamic linking
    std::vector<double> app;   // QApplication
    std::vector<double> build; // the window built (for the tool: controls, fonts, comm.set, port)
    std::vector<double> paint; // shown to first frame painted
};

struct StartupResult {
    StartupTimes tool;
    StartupTimes empty;
    StartupTimes label;
};

bool runStartup(const QString &toolProbe, const QString &emptyProbe, const QString &device,
                int runs, StartupResult *result, QString *error);
