/*
 * Draws one group of bars per deposit as a string of SVG, from three sets of stock totals held in
 * a company's report. A first pass over the totals that were read fixes the value range, and a
 * lambda then turns each value into a height, so gridlines and bars share one scale. Totals that
 * were not read leave their place in the group empty, while the legend still names all three.
 * Nothing is kept between calls.
 */
#include "report/stock_chart.h"

#include "archive/tables.h"

#include <algorithm>
#include <cmath>

namespace rp::report {

namespace {

QString esc(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

QString stockChart(const CompanyReport& c) {
    struct Series {
        const StockTotals* totals;
        QString label;
        QString colour;
    };
    // The order here sets each bar's place in its group and the order of the legend. The pointers
    // refer into `c`, so the list must not outlive the call.
    const std::vector<Series> series = {
        {&c.closingBefore, QStringLiteral("chiusura prima del ripristino"), QStringLiteral("#9aa5b1")},
        {&c.closingAfter, QStringLiteral("chiusura ricostruita"), QStringLiteral("#2f6fb0")},
        {&c.newStock, QStringLiteral("nuovo archivio"), QStringLiteral("#e07b00")},
    };
    // Both ends start from 0, so the zero line is always inside the plot, even when every stock is
    // positive.
    double low = 0, high = 0;
    for (const Series& s : series)
        if (s.totals->read)
            for (double v : s.totals->stock) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
    // With nothing read, or only zeros, the range would be 0 and y() would divide by it.
    if (high - low < 1e-9)
        high = low + 1;
    const int width = 560, height = 230, left = 70, right = 10, top = 14, bottom = 58;
    const double plot = height - top - bottom;
    // SVG's y grows downwards: `high` lands on 14 and `low` on 172. With high 300 and low -100,
    // zero is at 14 + 300/400 * 158 = 132.5.
    auto y = [&](double v) {
        return top + (high - v) / (high - low) * plot;
    };
    // 480 / 5 gives 96 per deposit and bars of 21.3, so three bars take 64 and leave 16 on either
    // side.
    const double group = double(width - left - right) / kStockDeposits;
    const double bar = group / 4.5;

    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                                 "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"Giacenze per deposito\">")
                      .arg(width)
                      .arg(height);
    svg += QStringLiteral("<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#fff\"/>")
               .arg(width)
               .arg(height);
    // Scale: the top, zero and the bottom.
    for (double v : {high, 0.0, low}) {
        if (v == 0.0 || std::fabs(v) > 1e-9) {
            svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\"/>")
                       .arg(left)
                       .arg(y(v), 0, 'f', 1)
                       .arg(width - right)
                       .arg(v == 0.0 ? QStringLiteral("#555") : QStringLiteral("#ddd"));
            svg += QStringLiteral(
                       "<text x=\"%1\" y=\"%2\" font-size=\"11\" text-anchor=\"end\" fill=\"#555\">%3</text>")
                       .arg(left - 4)
                       .arg(y(v) + 4, 0, 'f', 1)
                       .arg(esc(quantity(v)));
        }
    }
    for (int d = 0; d < kStockDeposits; ++d) {
        const double x0 = left + d * group + (group - 3 * bar) / 2;
        for (size_t s = 0; s < series.size(); ++s) {
            if (!series[s].totals->read)
                continue;
            const double v = series[s].totals->stock[static_cast<size_t>(d)];
            // A negative stock hangs below the zero line; ordering the two ends keeps the height
            // positive, as SVG requires. The minimum of 0.5 further down leaves a zero stock
            // visible as a sliver.
            const double y1 = std::min(y(v), y(0)), y2 = std::max(y(v), y(0));
            svg +=
                QStringLiteral(
                    "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"><title>%6</title></rect>")
                    .arg(x0 + static_cast<double>(s) * bar, 0, 'f', 1)
                    .arg(y1, 0, 'f', 1)
                    .arg(bar - 2, 0, 'f', 1)
                    .arg(std::max(y2 - y1, 0.5), 0, 'f', 1)
                    .arg(series[s].colour,
                         esc(QStringLiteral("Deposito %1, %2: %3")
                                 .arg(tables::mov_mag::depositCode(d + 1), series[s].label, quantity(v))));
        }
        svg +=
            QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"12\" text-anchor=\"middle\">Dep. %3</text>")
                .arg(left + d * group + group / 2, 0, 'f', 1)
                .arg(height - bottom + 16)
                .arg(tables::mov_mag::depositCode(d + 1));
    }
    // Legend.
    double lx = left;
    for (size_t s = 0; s < series.size(); ++s) {
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"10\" height=\"10\" fill=\"%3\"/>"
                              "<text x=\"%4\" y=\"%5\" font-size=\"11\">%6</text>")
                   .arg(lx, 0, 'f', 1)
                   .arg(height - 22)
                   .arg(series[s].colour)
                   .arg(lx + 14, 0, 'f', 1)
                   .arg(height - 13)
                   .arg(esc(series[s].label));
        // Text width is estimated at 6.3 a character: a label of 20 characters moves the next
        // entry by 14 + 126 + 16 = 156. Longer labels may run past the width of 560.
        lx += 14 + 6.3 * static_cast<double>(series[s].label.size()) + 16;
    }
    svg += QStringLiteral("</svg>");
    return svg;
}

} // namespace rp::report
