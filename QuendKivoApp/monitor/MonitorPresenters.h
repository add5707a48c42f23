#pragma once

// What the station monitor shows, worked out from the model's values
// without widgets, so each rule is decided (and tested) in one place.

#include "KivoCore/radio/Models.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

namespace kivo {

// "14.074.000 MHz"; "--.---.--- MHz" when missing or below 1 Hz.
QString formatFrequency(std::optional<qint64> frequencyHz);
// "A 14.074.000": no unit and no guard, so 0 Hz reads "A 0.000.000".
QString headerFrequencyText(const RadioVFO &vfo);
QColor headerFrequencyColor(const RadioSnapshot &snapshot, const RadioVFO &vfo);
// A stale station state (AppModel::stationStateIsStale) is shown as the
// last one heard: each line that tells it is marked, each reading is LAST.
QString headerDetail(const std::optional<RadioSnapshot> &snapshot, const std::optional<RemoteStationStatus> &status,
                     bool stale = false);

struct ConnectionBadge {
    QString text;
    QColor color;
};
// `leftKeyed`: a stop left something that may still transmit.
ConnectionBadge connectionBadge(bool radioConnected, bool agentConnected,
                                const std::optional<RadioSnapshot> &snapshot, bool leftKeyed = false);

QString vfoText(const std::optional<RadioSnapshot> &snapshot, const QString &letter);

QString txPowerText(const std::optional<RemoteStationStatus> &status, bool stale = false);
QString swrText(const std::optional<RemoteStationStatus> &status, bool stale = false);
QColor swrTint(const std::optional<RemoteStationStatus> &status);
QString rfDriveText(const std::optional<RadioSnapshot> &snapshot, bool stale = false);

QColor amplifierTint(const RemoteStationStatus &status);
QColor tunerTint(const RemoteStationStatus &status);
QString routeDetailText(const RemoteStationStatus &status);
QColor routeTint(const RemoteStationStatus &status);

// "Updated 14:05:09 | alarms clear | commissioned True"; the time in the
// given locale's short style, always with seconds.
QString footerText(const std::optional<QDateTime> &lastSnapshotAt, const std::optional<RemoteStationStatus> &status,
                   const QLocale &locale = QLocale());
// The footer's time: the last snapshot's, or while the station state is
// stale the time that state arrived, not that of the snapshot saying the
// agent is gone.
std::optional<QDateTime> footerTime(const std::optional<QDateTime> &lastSnapshotAt,
                                    const std::optional<RadioSnapshot> &snapshot, bool stale);

} // namespace kivo
