/*
 * Collects rows of seven text cells and prints them as a Markdown table with each column padded to
 * its widest cell. addRow turns the verdict into text at once, so m_rows holds only strings. print
 * sizes the columns from the header and every row, then writes the header, a dash rule and the
 * rows. The free functions format the numbers that go into the cells.
 */
#include "bench/ResultTable.h"

#include <algorithm>

namespace {

const QStringList kHeader = {QStringLiteral("#"),     QStringLiteral("Measure"),
                             QStringLiteral("Tool"),  QStringLiteral("Reference"),
                             QStringLiteral("Ratio"), QStringLiteral("Goal"),
                             QStringLiteral("Met")};

QString verdictText(ResultTable::Verdict verdict) {
    switch (verdict) {
    case ResultTable::Verdict::Met:
        return QStringLiteral("yes");
    case ResultTable::Verdict::Missed:
        return QStringLiteral("**no**");
    case ResultTable::Verdict::None:
        break;
    }
    return QStringLiteral("–");
}

} // namespace

void ResultTable::addRow(const QString &item, const QString &measure, const QString &tool,
                         const QString &reference, const QString &ratio, const QString &goal,
                         Verdict verdict) {
    m_rows.append({item, measure, tool, reference, ratio, goal, verdictText(verdict)});
}

void ResultTable::print(std::FILE *out) const {
    QList<qsizetype> widths;
    for (const QString &h : kHeader)
        widths.append(h.size());
    // addRow always stores seven cells, so widths[c] stays in range. Widths count UTF-16 units, so
    // "µs" counts as two.
    for (const QStringList &row : m_rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());

    auto printRow = [&](const QStringList &cells) {
        QString line = QStringLiteral("|");
        for (qsizetype c = 0; c < cells.size(); ++c)
            line += QLatin1Char(' ') + cells[c].leftJustified(widths[c]) + QStringLiteral(" |");
        std::fprintf(out, "%s\n", line.toUtf8().constData());
    };
    printRow(kHeader);
    QStringList rule;
    for (qsizetype w : widths)
        rule.append(QString(w, QLatin1Char('-')));
    printRow(rule);
    for (const QStringList &row : m_rows)
        printRow(row);
    std::fflush(out);
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

QString microseconds(double us) {
    if (us >= 1000)
        return fixed(us / 1000, 2) + QStringLiteral(" ms");
    // 85.3 gives "85 µs", 7.4 gives "7.4 µs" and 1234 gives "1.23 ms".
    return fixed(us, us < 10 ? 1 : 0) + QStringLiteral(" µs");
}

QString ratioText(double ratio) {
    // 2.4 gives "2.40×" and 12.3 gives "12.3×".
    return fixed(ratio, ratio < 10 ? 2 : 1) + QStringLiteral("×");
}
