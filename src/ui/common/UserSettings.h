#pragma once

// The user's own settings file (window placement, the reports page's period), as an INI file.

#include <QSettings>
#include <QString>

#include "core/Settings.h"

namespace quillo {

inline QSettings UserSettings() {
    return QSettings(QString::fromStdString(UserSettingsPath().string()), QSettings::IniFormat);
}

}  // namespace quillo
