/*
 * Turns the benchmark results into table rows, each with a measure, a figure, a reference, a ratio
 * or percentage, a goal and a verdict. Medians and 99th percentiles come from summarize() over the
 * raw sample vectors. Latency is set against the time the bytes need on a 19200-baud line, CPU
 * against mbpoll, and start-up against an empty Qt window. Rows without a goal carry
 * Verdict::None, and the memory rows of latency and polling share one helper.
 */
#include "bench/BenchReport.h"

#include "bench/Stats.h"

#include <algorithm>

namespace {

// One exchange on a 19200-baud line: the 8-byte query and the 9-byte reply at 10 bits a byte,
// each frame followed by the 3.5-character silence that ends it.
constexpr double kCharacterUs = 10.0 * 1e6 / 19200;
// Each character takes 10 bits at 19200 baud, about 520.8 µs; 8 + 9 + 7 = 24 characters give about
// 12500 µs, the floor for one exchange, against which the tool's share is put as a percentage.
constexpr double kWireUs = (8 + 9 + 2 * 3.5) * kCharacterUs;

ResultTable::Verdict verdict(bool met) {
    return met ? ResultTable::Verdict::Met : ResultTable::Verdict::Missed;
}

// Bytes to MiB with two decimals, e.g. 3145728 bytes is 3 MiB.
QString mib(std::int64_t bytes) {
    return fixed(double(bytes) / (1024.0 * 1024.0), 2) + " MiB";
}
// The plus sign is added for zero and growth only, so shrinkage keeps the number's own sign; bytes
// are shown in whole KiB.
QString signedKib(std::int64_t bytes) {
    return (bytes >= 0 ? QStringLiteral("+") : QString()) + fixed(double(bytes) / 1024.0, 0) +
           QStringLiteral(" KiB");
}

// Resident size, its anonymous part and the heap at two points. Noise: the resident size moves in
// 4 KiB pages and the allocator keeps some slack, so up to 16 pages of anonymous memory either
// way is noise, and a leak of even 8 bytes a transaction shows in the heap figure. Pages of code
// and fonts mapped in as they are first used are not growth.
void addMemoryRow(const QString &measure, const MemorySample &first, const MemorySample &last,
                  ResultTable *table) {
    const std::int64_t anonymousGrowth = last.anonymousBytes - first.anonymousBytes;
    const std::int64_t heapGrowth = last.heapBytes - first.heapBytes;
    // Flat needs anonymous growth of at most 64 KiB, the 16 pages of noise, and heap growth under
    // 8 bytes per transaction between the samples: with 10000 transactions in between, the heap
    // may grow by at most 79999 bytes.
    const bool flat = anonymousGrowth <= 64 * 1024 &&
                      heapGrowth < std::int64_t(last.transactions - first.transactions) * 8;
    // measure carries two %1 markers, filled in turn with the first and the last sample's
    // transaction count; the resident change is shown but only anonymous and heap growth decide
    // the verdict.
    table->addRow(QStringLiteral("4"), measure.arg(first.transactions).arg(last.transactions),
                  QStringLiteral("resident %1 / %2 (%3)")
                      .arg(mib(first.residentBytes), mib(last.residentBytes),
                           signedKib(last.residentBytes - first.residentBytes)),
                  QStringLiteral("anonymous %1 (%2); heap in use %3 (%4)")
                      .arg(mib(last.anonymousBytes), signedKib(anonymousGrowth),
                           mib(last.heapBytes), signedKib(heapGrowth)),
                  QString(), QStringLiteral("no growth beyond noise"), verdict(flat));
}

// Medians of the four stages in the order load, app, build, paint, so one window's stages can be
// set beside another's.
QString stagesText(const StartupTimes &t) {
    return QStringLiteral("%1 + %2 + %3 + %4 ms")
        .arg(fixed(summarize(t.load).median, 1), fixed(summarize(t.app).median, 1),
             fixed(summarize(t.build).median, 1), fixed(summarize(t.paint).median, 1));
}

} // namespace

// Start-up is judged by the ratio of medians to the empty Qt window: 120 ms against 90 ms gives
// about 1.33, within the 1.5 goal. The one-label window and the per-stage medians are shown for
// reference only.
void addStartupRows(const StartupResult &r, ResultTable *table) {
    const Summary tool = summarize(r.tool.total);
    const Summary empty = summarize(r.empty.total);
    const Summary label = summarize(r.label.total);
    const double ratio = tool.median / empty.median;
    table->addRow(
        QStringLiteral("5"),
        QStringLiteral("Start-up to window shown, port open: median of %1").arg(tool.count),
        fixed(tool.median, 1) + QStringLiteral(" ms"),
        QStringLiteral("empty Qt window %1 ms").arg(fixed(empty.median, 1)), ratioText(ratio),
        QStringLiteral("≤ 1.5×"), verdict(ratio <= 1.5));
    table->addRow(QStringLiteral("5"),
                  QStringLiteral("  the same, next to a window with one Chinese label"), QString(),
                  QStringLiteral("one-label window %1 ms").arg(fixed(label.median, 1)),
                  ratioText(tool.median / label.median), QString(), ResultTable::Verdict::None);
    table->addRow(
        QStringLiteral("5"),
        QStringLiteral("  stages, medians: exec+linking + QApplication + window built + "
                       "first paint"),
        stagesText(r.tool),
        QStringLiteral("empty %1; one label %2").arg(stagesText(r.empty), stagesText(r.label)),
        QString(), QString(), ResultTable::Verdict::None);
}

// Times are in microseconds. The tool's share is what the program itself adds to one query,
// release to written plus readable to decoded; its median must stay under 200 µs and its 99th
// percentile under 1000 µs. The line's share and the whole release-to-decoded time are set against
// a bare master's round trips on the same sensor, without a verdict.
void addLatencyRows(const LatencyResult &r, const std::vector<double> &rawUs, ResultTable *table) {
    const Summary share = summarize(r.toolShareUs);
    const Summary send = summarize(r.sendUs);
    const Summary button = summarize(r.buttonUs);
    const Summary receive = summarize(r.receiveUs);
    const Summary line = summarize(r.lineUs);
    const Summary whole = summarize(r.clickToDecodedUs);
    const Summary repaint = summarize(r.repaintUs);
    const Summary raw = summarize(rawUs);
    const QString wire = QStringLiteral("wire time at 19200 baud %1").arg(microseconds(kWireUs));
    const QString n = QString::number(share.count);
    // The percentage puts the share beside the wire time: a 150 µs median is 150 / 12500, 1.20 %
    // of the exchange.
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("Single query, tool's share (release→written + "
                                 "readable→decoded): median of %1")
                      .arg(n),
                  microseconds(share.median), wire,
                  fixed(100 * share.median / kWireUs, 2) + QStringLiteral(" %"),
                  QStringLiteral("< 0.2 ms"), verdict(share.median < 200));
    table->addRow(
        QStringLiteral("1"), QStringLiteral("Single query, tool's share: 99th percentile"),
        microseconds(share.p99), wire, fixed(100 * share.p99 / kWireUs, 2) + QStringLiteral(" %"),
        QStringLiteral("< 1 ms"), verdict(share.p99 < 1000));
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("  of which release→written / readable→decoded: median, p99"),
                  QStringLiteral("%1, %2 / %3, %4")
                      .arg(microseconds(send.median), microseconds(send.p99),
                           microseconds(receive.median), microseconds(receive.p99)),
                  QStringLiteral("Qt's button repaint before clicked: %1, %2")
                      .arg(microseconds(button.median), microseconds(button.p99)),
                  QString(), QString(), ResultTable::Verdict::None);
    table->addRow(QStringLiteral("1"),
                  QStringLiteral("Single query, line's share (written→readable): median, p99"),
                  QStringLiteral("%1, %2").arg(microseconds(line.median), microseconds(line.p99)),
                  QStringLiteral("bare master round trip %1, %2")
                      .arg(microseconds(raw.median), microseconds(raw.p99)),
                  ratioText(line.median / raw.median), QString(), ResultTable::Verdict::None);
    table->addRow(QStringLiteral("1"), QStringLiteral("Single query, release→decoded: median, p99"),
                  QStringLiteral("%1, %2").arg(microseconds(whole.median), microseconds(whole.p99)),
                  QStringLiteral("bare master round trip %1, %2")
                      .arg(microseconds(raw.median), microseconds(raw.p99)),
                  ratioText(whole.median / raw.median), QString(), ResultTable::Verdict::None);
    table->addRow(
        QStringLiteral("1"),
        QStringLiteral("Single query, decoded→repainted (after the value is set): "
                       "median, p99"),
        QStringLiteral("%1, %2").arg(microseconds(repaint.median), microseconds(repaint.p99)),
        QString(), QString(), QString(), ResultTable::Verdict::None);
    // This row appears only when something went wrong and then always counts as Missed; a clean
    // run adds no row.
    if (r.failed != 0 || r.messages != 0)
        table->addRow(QStringLiteral("1"), QStringLiteral("Single queries that failed / messages"),
                      QStringLiteral("%1 / %2").arg(r.failed).arg(r.messages),
                      QStringLiteral("of %1").arg(r.exchanges), QString(), QStringLiteral("0"),
                      ResultTable::Verdict::Missed);

    // Memory is judged between the first and the last sample, so at least two are needed.
    if (r.memory.size() >= 2)
        addMemoryRow(QStringLiteral("Memory after %1 / %2 single queries"), r.memory.front(),
                     r.memory.back(), table);
}

// Polling passes when every query sent got its reply decoded, at least one query went out and no
// message was shown; the sensor's own request and reply counts stand beside for checking.
void addPollingRows(const PollingResult &r, ResultTable *table) {
    const Summary tick = summarize(r.tickDeviationMs);
    const Summary request = summarize(r.requestDeviationMs);
    // Queries without a decoded reply, e.g. 1200 sent and 1198 decoded give 2.
    const std::int64_t lost = r.queriesSent - r.repliesDecoded;
    table->addRow(
        QStringLiteral("2"),
        QStringLiteral("Polling %1 ms for %2 s: ticks / queries sent / replies decoded "
                       "/ lost")
            .arg(r.intervalMs)
            .arg(r.seconds),
        QStringLiteral("%1 / %2 / %3 / %4")
            .arg(r.ticks)
            .arg(r.queriesSent)
            .arg(r.repliesDecoded)
            .arg(lost),
        QStringLiteral("sensor got %1, answered %2").arg(r.sensor.requests).arg(r.sensor.replies),
        QString(), QStringLiteral("every reply decoded"),
        verdict(lost == 0 && r.queriesSent > 0 && r.messages == 0));
    const Summary machine = summarize(r.machineDeviationMs);
    auto deviations = [](const Summary &d) {
        return QStringLiteral("%1, %2, %3 ms")
            .arg(fixed(d.median, 3), fixed(d.p99, 3), fixed(d.max, 3));
    };
    // The tick verdict needs at least one tick and a 99th percentile deviation below 5 ms.
    table->addRow(QStringLiteral("2"),
                  QStringLiteral("Polling: tick interval's deviation from %1 ms: median, p99, max")
                      .arg(r.intervalMs),
                  deviations(tick),
                  QStringLiteral("bare timer process meanwhile: ") + deviations(machine), QString(),
                  QStringLiteral("p99 < 5 ms"), verdict(tick.count > 0 && tick.p99 < 5));
    table->addRow(QStringLiteral("2"),
                  QStringLiteral("  request-to-request deviation on the line: median, p99, max"),
                  deviations(request), QString(), QString(), QString(), ResultTable::Verdict::None);
    // Memory is compared only when both the warmed-up and the final sample were taken, which a
    // nonzero transaction count marks.
    if (r.warm.transactions != 0 && r.end.transactions != 0)
        addMemoryRow(QStringLiteral("Memory while polling, after %1 / %2 transactions"), r.warm,
                     r.end, table);
}

void addCpuRows(const PollingResult &tool, const MbpollResult &mb, ResultTable *table) {
    // At least 1 as divisor, so a run with no replies gives its whole CPU time instead of a
    // division by zero.
    const double toolN = std::max(1, tool.repliesDecoded);
    const double mbN = std::max(1, mb.sensor.replies);
    // Nanoseconds to microseconds per transaction: 2000000000 ns over 1000 transactions gives 2000
    // µs.
    auto perTransaction = [](std::int64_t ns, double n) { return double(ns) / 1000.0 / n; };
    const double toolUs = perTransaction(tool.cpu.totalNs(), toolN);
    const double mbUs = perTransaction(mb.cpu.totalNs(), mbN);
    const double ratio = toolUs / mbUs;
    table->addRow(
        QStringLiteral("3"),
        QStringLiteral("CPU (user + system) per polling transaction, %1 s").arg(tool.seconds),
        QStringLiteral("%1 (%2 ms / %3)")
            .arg(microseconds(toolUs), fixed(double(tool.cpu.totalNs()) / 1e6, 0))
            .arg(tool.repliesDecoded),
        QStringLiteral("mbpoll -l 50: %1 (%2 ms / %3)")
            .arg(microseconds(mbUs), fixed(double(mb.cpu.totalNs()) / 1e6, 0))
            .arg(mb.sensor.replies),
        ratioText(ratio), QStringLiteral("≤ 3×"), verdict(ratio <= 3));
    table->addRow(
        QStringLiteral("3"), QStringLiteral("  user / system per transaction"),
        QStringLiteral("%1 / %2").arg(microseconds(perTransaction(tool.cpu.userNs, toolN)),
                                      microseconds(perTransaction(tool.cpu.systemNs, toolN))),
        QStringLiteral("mbpoll %1 / %2")
            .arg(microseconds(perTransaction(mb.cpu.userNs, mbN)),
                 microseconds(perTransaction(mb.cpu.systemNs, mbN))),
        QString(), QString(), ResultTable::Verdict::None);
    // Both masters must put the same request on the line, compared as the sensor logged the first
    // one; otherwise both texts are shown and the verdict is Missed.
    const bool sameQuery = tool.sensor.firstRequest == mb.sensor.firstRequest;
    table->addRow(
        QStringLiteral("3"),
        QStringLiteral("  query on the line; mbpoll's own count: sent / received / "
                       "errors"),
        sameQuery ? QStringLiteral("both %1").arg(tool.sensor.firstRequest)
                  : QStringLiteral("tool %1, mbpoll %2")
                        .arg(tool.sensor.firstRequest, mb.sensor.firstRequest),
        QStringLiteral("%1 / %2 / %3").arg(mb.transmitted).arg(mb.received).arg(mb.errors),
        QString(), QStringLiteral("the same query"), verdict(sameQuery));
}
