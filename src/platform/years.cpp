#include "platform/years.h"

#include <QRegularExpression>
#include <atomic>

namespace rp {

namespace {

std::atomic<int> chosenNewYear{kBuildNewYear};

} // namespace

int newYear() {
    return chosenNewYear.load(std::memory_order_relaxed);
}

void chooseNewYear(int year) {
    chosenNewYear.store(year, std::memory_order_relaxed);
}

int closingYear() {
    return newYear() - 1;
}

QString newYearText() {
    return QString::number(newYear());
}

QString closingYearText() {
    return QString::number(closingYear());
}

int parseNewYear(const QString& text) {
    static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    if (!fourDigits.match(text).hasMatch())
        return 0;
    const int year = text.toInt();
    return year >= kFirstChoosableYear && year <= kLastChoosableYear ? year : 0;
}

} // namespace rp
