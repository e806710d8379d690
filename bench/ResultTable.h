#pragma once
// The harness's one output: a Markdown table, columns padded so it also reads in a terminal.
#include <QString>
#include <QStringList>
#include <cstdio>

class ResultTable {
public:
    enum class Verdict { None, Met, Missed };

    void addRow(const QString &item, const QString &measure, const QString &tool,
                const QString &reference, const QString &ratio, const QString &goal,
                Verdict verdict);
    void print(std::FILE *out) const;

private:
    QList<QStringList> m_rows;
};

// Number formatting shared by the rows.
QString fixed(double value, int decimals);
QString microseconds(double us); // "85 µs", or "1.23 ms" from 1000 µs on
QString ratioText(double ratio); // "2.4×"
