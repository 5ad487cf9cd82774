#pragma once

#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"

namespace rp::test {

// Puts settings in effect for the life of the object, then brings back the ones
// that were in effect before (plain defaults if those could not be loaded).
class ScopedSettings {
public:
    explicit ScopedSettings(const Settings& s)
        : previous_(current()) {
        setSettings(s);
    }
    ~ScopedSettings() { setSettings(previous_); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    static Settings current() {
        try {
            return settings();
        } catch (const Error&) {
            return Settings{};
        }
    }

    Settings previous_;
};

// Opens `year` for the life of the object, then brings back the year chosen before.
class ScopedNewYear {
public:
    explicit ScopedNewYear(int year)
        : previous_(newYear())
        , previousSource_(newYearSource()) {
        chooseNewYear(year);
    }
    ~ScopedNewYear() {
        if (previousSource_ == YearSource::Today)
            followTodaysYear();
        else
            chooseNewYear(previous_, previousSource_);
    }
    ScopedNewYear(const ScopedNewYear&) = delete;
    ScopedNewYear& operator=(const ScopedNewYear&) = delete;

private:
    int previous_;
    YearSource previousSource_;
};

} // namespace rp::test
