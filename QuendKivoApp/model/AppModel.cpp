// The application model's state, configuration store, events log and
// settings actions.

#include "QuendKivoApp/model/AppModel.h"

#include "KivoCore/agent/RemoteAgentAuth.h"
#include "KivoCore/agent/RemoteAgentClient.h"
#include "KivoCore/flex/SmartLinkAuth.h"
#include "KivoCore/flex/SmartLinkSignIn.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/station/UDPSpotReceiver.h"
#include "KivoCore/support/JsonFields.h"
#include "KivoCore/support/Async.h"
#include "QuendKivoApp/model/CommandBridge.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"
#include "QuendKivoApp/model/SettingsFile.h"

#include <QCoroSignal>
#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSettings>

namespace kivo {

namespace {

// The whole configuration is stored as a single compact JSON text under this one settings key.
const QString configurationKey = QStringLiteral("configuration");
// Where a configuration line that failed to decode is moved, byte for byte as written, so that
// later saves leave it alone.
const QString unreadableKey = QStringLiteral("configuration.unreadable");
// record trims the events log to this many lines, dropping the oldest first.
constexpr qsizetype maximumEvents = 200;

} // namespace

// The configuration is loaded before the rotator import, so a rotor configuration is imported only
// when the stored or first-run rotator host is blank or only spaces; the import changes memory
// only and is stored on the next save. When no network manager is supplied, the one created here
// is owned by the model.
AppModel::AppModel(AppModelDependencies dependencies, QObject *parent)
    : QObject(parent), m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.secrets)
        m_dependencies.secrets = std::make_shared<InMemorySecretStore>();
    m_telemetryLatencySummary = QStringLiteral("Waiting for a frequency change");
    m_remoteConfigurationStatus = QStringLiteral("Connect to load station settings");
    QNetworkAccessManager *network = m_dependencies.network ? m_dependencies.network
                                                            : new QNetworkAccessManager(this);
    m_propagationClient = std::make_unique<PropagationConditionsClient>(network, m_dependencies.propagationEndpoint);
    loadConfiguration();
    if (m_configuration.rotator.host.trimmed().isEmpty()) {
        const QString home = m_dependencies.homeDirectory.isEmpty() ? QDir::homePath() : m_dependencies.homeDirectory;
        if (auto imported = RotatorConfiguration::importedRotorConfiguration(home))
            m_configuration.rotator = *imported;
    }
    if (m_dependencies.startPropagation)
        startPropagationUpdates();
}

AppModel::~AppModel()
{
    // Late callbacks of components still alive must find nothing current.
    ++m_generation;
}

// An empty settings path uses QSettings' default location and format, while any other path is read
// as an INI file. Each caller opens a fresh QSettings, so none is held between calls.
std::unique_ptr<QSettings> AppModel::openSettings() const
{
    return m_dependencies.settingsPath.isEmpty()
               ? std::make_unique<QSettings>()
               : std::make_unique<QSettings>(m_dependencies.settingsPath, QSettings::IniFormat);
}

// The first-run values are assigned first, so every early return leaves them in force. An
// unreadable file turns writing off for this run, an absent key is a plain first run, and an
// undecodable value is moved aside under unreadableKey.
void AppModel::loadConfiguration()
{
    m_configuration = AppConfiguration::firstRun();
    const std::unique_ptr<QSettings> settings = openSettings();
    const QString file = settings->fileName();
    // Decided once from the file's own bytes, before anything may write it.
    const SettingsFileReading reading = readSettingsFile(file);
    // From here on storeValues, persistConfiguration and saveSettings all fail with this text,
    // without touching the file.
    if (!reading.problem.isEmpty()) {
        m_settingsWriteRefusal = QStringLiteral("The stored settings in %1 could not be read at start; they are "
                                                "left untouched until the next start.")
                                     .arg(file);
        QString kept;
        // Only a file reported as damaged is copied aside; any other reading problem is only
        // recorded.
        if (reading.damaged) {
            const KeptCopy copy = keepDamagedCopy(file, reading.bytes, m_dependencies.now());
            kept = copy.failure.isEmpty() ? QStringLiteral(" A copy was kept as %1.").arg(copy.path)
                                          : QStringLiteral(" It could not be copied aside: %1.").arg(copy.failure);
        }
        record(QStringLiteral("Stored settings could not be read: %1: %2.%3 The first-run settings are used and "
                              "the file is left untouched until the next start.")
                   .arg(file, reading.problem, kept));
        return;
    }
    const QVariant stored = settings->value(configurationKey);
    // No stored configuration means a first run; nothing is recorded.
    if (!stored.isValid())
        return;
    // A hand-written value with unquoted commas reads back as a list.
    const QByteArray text = stored.typeId() == QMetaType::QByteArray    ? stored.toByteArray()
                            : stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(", ").toUtf8()
                                                                        : stored.toString().toUtf8();
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        // A parse error is turned into a DecodingError so that the single catch below handles it
        // the same way as a decoding failure.
        if (error.error != QJsonParseError::NoError)
            throw DecodingError({.key = configurationKey, .problem = error.errorString()});
        // A JSON array or scalar document becomes an undefined value, which makes fromJson throw
        // "expected an object".
        m_configuration =
            AppConfiguration::fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
    } catch (...) {
        const QString reason = describeException(std::current_exception());
        // Keep what could not be read as the operator wrote it, so a save
        // cannot destroy it and renaming its key back brings it back. It
        // moves: QSettings would write back its own misreading, which the
        // next start would then keep instead.
        const SettingAsWritten line{.read = stored, .written = writtenSettingText(reading.bytes, configurationKey)};
        QString failure;
        // The configuration key is written empty along with the line as written under
        // unreadableKey; on failure the line waits in m_unreadableSettings for
        // persistConfiguration.
        if (writeSettings({{configurationKey, QVariant()}}, &failure, line)) {
            record(QStringLiteral("Stored settings could not be read (%1); the line as written was moved to \"%2\" "
                                  "in %3 and the first-run settings are used")
                       .arg(reason, unreadableKey, file));
            return;
        }
        // The next write that succeeds keeps them first.
        m_unreadableSettings = line;
        record(QStringLiteral("Stored settings could not be read (%1); the first-run settings are used. They could "
                              "not yet be kept under \"%2\" in %3: %4")
                   .arg(reason, unreadableKey, file, failure));
    }
}

// The file is read again before every write, and a read failure refuses the write, so a file that
// was damaged since start is never replaced. failure must not be null, because it is written
// without a check.
bool AppModel::writeSettings(const QList<std::pair<QString, QVariant>> &values, QString *failure,
                             const std::optional<SettingAsWritten> &unreadable)
{
    const std::unique_ptr<QSettings> settings = openSettings();
    const QString file = settings->fileName();
    // A file that cannot be read now would be replaced by these values alone.
    const SettingsFileReading previous = readSettingsFile(file);
    if (!previous.problem.isEmpty()) {
        *failure = QStringLiteral("%1 could not be read (%2), so it was left unchanged.").arg(file, previous.problem);
        return false;
    }
    // The unreadable line keeps its bytes whenever QSettings rewrites the file.
    QList<std::pair<QString, QVariant>> all = values;
    // Carries a line already moved aside in an earlier run over from the file's current bytes, so
    // that a rewrite touching only other keys keeps it as written. A newly given unreadable line
    // takes its place.
    std::optional<QByteArray> written = writtenSettingText(previous.bytes, unreadableKey);
    if (unreadable) {
        all.append({unreadableKey, unreadable->read});
        written = unreadable->written;
    }
    QList<std::pair<QString, QByteArray>> asWritten;
    if (written)
        asWritten.append({unreadableKey, *written});
    return writeSettingsValues(*settings, previous, all, asWritten, failure);
}

// failure must not be null here either; the write-refusal check comes first, so nothing is read
// when writing is off.
bool AppModel::storeValues(const QList<std::pair<QString, QVariant>> &values, QString *failure)
{
    if (!m_settingsWriteRefusal.isEmpty()) {
        *failure = m_settingsWriteRefusal;
        return false;
    }
    return writeSettings(values, failure);
}

// failure may be null. reason starts as the refusal text, so a refusal stops the write before it
// begins. The pending unreadable line goes with the first save, so that save also keeps what
// loadConfiguration could not move.
bool AppModel::persistConfiguration(QString *failure)
{
    const QByteArray text = QJsonDocument(m_configuration.toJson()).toJson(QJsonDocument::Compact);
    if (QString reason = m_settingsWriteRefusal;
        !reason.isEmpty()
        || !writeSettings({{configurationKey, QString::fromUtf8(text)}}, &reason, m_unreadableSettings)) {
        if (failure)
            *failure = reason;
        return false;
    }
    // Cleared only after a write that succeeded, so a failed save tries to keep the line again
    // next time.
    if (m_unreadableSettings) {
        m_unreadableSettings.reset();
        record(QStringLiteral("The stored settings that could not be read were kept as written under \"%1\" in %2")
                   .arg(unreadableKey, openSettings()->fileName()));
    }
    return true;
}

// The line is appended before trimming, so the 201st line removes the first one; both signals are
// emitted after the trim and carry the same line.
void AppModel::record(const QString &message)
{
    const QString line = eventLine(m_dependencies.now(), message);
    m_events.append(line);
    if (m_events.size() > maximumEvents)
        m_events.remove(0, m_events.size() - maximumEvents);
    emit eventsChanged();
    emit eventRecorded(line);
}

// True only when saveSettings returns no failure text.
QCoro::Task<bool> AppModel::save()
{
    const QString failure = co_await saveSettings();
    co_return failure.isEmpty();
}

QString AppModel::saveFailureText(const QString &reason)
{
    return QStringLiteral("Could not save settings: ") + reason;
}

// Returns an empty string on success and the failure text otherwise. The token goes to the keyring
// before the configuration is written, and the write runs only if that step succeeded. The model
// may be destroyed during the keyring await, so self is checked before any member is touched
// again.
QCoro::Task<QString> AppModel::saveSettings()
{
    QPointer<AppModel> self(this);
    QString failure;
    // Nothing changes, not even the keyring, while the stored record is protected.
    if (!m_settingsWriteRefusal.isEmpty()) {
        record(saveFailureText(m_settingsWriteRefusal));
        // The refusal is returned without touching the keyring or the file.
        co_return settingsWriteRefusal();
    }
    const QString token = m_remoteAgentToken.trimmed();
    // A token is stored only for a Remote Agent connection kind with a non-blank token; otherwise
    // it stays in memory and the configuration is saved without it.
    if (descriptorOf(m_configuration.connectionKind).isRemoteAgent() && !token.isEmpty()) {
        const QString address = m_configuration.remoteAgentBaseURL.trimmed();
        if (address.isEmpty()) {
            failure = KivoError::server(QStringLiteral("Enter the Remote Agent HTTPS URL first.")).message();
        } else {
            // The shared pointer is copied into the coroutine frame, so the store outlives the
            // suspension even if the model does not.
            auto secrets = m_dependencies.secrets;
            try {
                co_await RemoteAgentKeychain(address, *secrets).saveToken(token);
            } catch (...) {
                failure = describeException(std::current_exception());
            }
            if (!self)
                co_return failure.isEmpty() ? QStringLiteral("The settings were not saved.") : failure;
            // The in-memory token is cleared only once the keyring has it.
            if (failure.isEmpty())
                setRemoteAgentToken(QString());
        }
    }
    if (failure.isEmpty() && persistConfiguration(&failure)) {
        noteSettingsEdited();
        record(QStringLiteral("Settings saved"));
        co_return QString();
    }
    record(saveFailureText(failure));
    co_return failure;
}

// A non-empty problem skips saving and is reported as the failure. Example: the status is
// "Connected" and the save fails with X, so the covered status becomes "Connected" and both status
// and failure become "Could not save settings: X". On a second failure the status still equals the
// failure, so "Connected" stays covered.
QCoro::Task<bool> AppModel::saveAskedBy(QString problem, SavingTab tab)
{
    QPointer<AppModel> self(this);
    QString failure = problem;
    if (failure.isEmpty())
        failure = co_await saveSettings();
    else
        record(saveFailureText(failure));
    if (!self)
        co_return false;
    // What runs keeps the stored values, which the next start uses too.
    if (!failure.isEmpty()) {
        // A second failure in a row covers what the first one covered.
        if ((this->*tab.failure).isEmpty() || this->*tab.status != this->*tab.failure)
            this->*tab.coveredStatus = this->*tab.status;
        assign(this->*tab.status, saveFailureText(failure), tab.statusChanged);
        assign(this->*tab.failure, saveFailureText(failure), tab.failureChanged);
    }
    co_return failure.isEmpty();
}

// Member pointers to one tab's status, failure, covered status and their signals, so that
// saveAskedBy and clearSaveFailure serve the spots and rotator tabs with the same code.
const AppModel::SavingTab AppModel::spotsSaving{&AppModel::m_spotBridgeStatus, &AppModel::spotBridgeStatusChanged,
                                                &AppModel::m_spotBridgeSaveFailure,
                                                &AppModel::spotBridgeSaveFailureChanged,
                                                &AppModel::m_spotBridgeStatusUnderFailure};
const AppModel::SavingTab AppModel::rotatorSaving{&AppModel::m_rotatorStatus, &AppModel::rotatorStatusChanged,
                                                  &AppModel::m_rotatorSaveFailure,
                                                  &AppModel::rotatorSaveFailureChanged,
                                                  &AppModel::m_rotatorStatusUnderFailure};

// The covered status is restored only while the status is still the failure text; a status set
// since then is kept. The failure itself is always cleared.
void AppModel::clearSaveFailure(const SavingTab &tab)
{
    // The failure still stands as the status while nothing has said more since.
    if (!(this->*tab.failure).isEmpty() && this->*tab.status == this->*tab.failure)
        assign(this->*tab.status, this->*tab.coveredStatus, tab.statusChanged);
    assign(this->*tab.failure, QString(), tab.failureChanged);
}

// Arguments are taken by value because the coroutine outlives the caller. The token is cleared
// only when the removal succeeded, and nothing is recorded if the model was destroyed while
// waiting.
QCoro::Task<void> AppModel::forgetSecret(QString success, QString failurePrefix,
                                         std::function<QCoro::Task<void>()> remove, bool clearToken)
{
    QPointer<AppModel> self(this);
    QString failure;
    try {
        co_await remove();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        record(failurePrefix + failure);
        co_return;
    }
    if (clearToken)
        setRemoteAgentToken(QString());
    record(success);
}

void AppModel::forgetSmartLinkSession()
{
    // The keychain is shared with the lambda that forgetSecret keeps, so it stays alive while the
    // removal runs after this method returns.
    auto keychain = std::make_shared<SmartLinkKeychain>(m_dependencies.secrets, m_configuration.smartLinkEmail);
    launch(forgetSecret(
        QStringLiteral("Forgot the saved SmartLink session"), QStringLiteral("Could not forget SmartLink session: "),
        [keychain] { return keychain->deleteRefreshToken(); }, false));
}

void AppModel::resetSmartLinkCertificatePin()
{
    // Without a serial there is no pin to name; the reason is recorded and nothing is launched.
    const QString serial = m_configuration.smartLinkRadioSerial.trimmed();
    if (serial.isEmpty()) {
        record(QStringLiteral("Connect once or enter a radio serial before resetting its certificate pin"));
        return;
    }
    auto pins = std::make_shared<SmartLinkCertificatePinStore>(m_dependencies.secrets);
    launch(forgetSecret(
        QStringLiteral("Reset the trusted certificate for radio ") + serial,
        QStringLiteral("Could not reset the trusted certificate: "), [pins, serial] { return pins->remove(serial); },
        false));
}

void AppModel::forgetRemoteAgentToken()
{
    auto secrets = m_dependencies.secrets;
    // The lambda holds the secret store as well as the keychain, keeping both owned for as long as
    // the removal task holds the lambda.
    auto keychain = std::make_shared<RemoteAgentKeychain>(m_configuration.remoteAgentBaseURL, *secrets);
    launch(forgetSecret(
        QStringLiteral("Forgot the saved Remote Agent token"), QStringLiteral("Could not forget Remote Agent token: "),
        [keychain, secrets] { return keychain->deleteToken(); }, true));
}

// Returns at once when no stop is in progress; otherwise it resumes when stopTaskFinished is
// emitted.
QCoro::Task<void> AppModel::waitForStop()
{
    if (m_stopping)
        co_await qCoro(this, &AppModel::stopTaskFinished);
}

// An unchanged configuration clears no save failure and emits nothing. A real edit clears both
// tabs' save failures before the change is announced.
void AppModel::setConfiguration(const AppConfiguration &value)
{
    if (value == m_configuration)
        return;
    noteSettingsEdited();
    assign(m_configuration, value, &AppModel::configurationChanged);
}

void AppModel::noteSettingsEdited()
{
    clearSaveFailure(spotsSaving);
    clearSaveFailure(rotatorSaving);
}

void AppModel::setSmartLinkPassword(const QString &value)
{
    assign(m_smartLinkPassword, value, &AppModel::smartLinkPasswordChanged);
}
// saveSettings and forgetRemoteAgentToken clear the token through this setter.
void AppModel::setRemoteAgentToken(const QString &value)
{
    assign(m_remoteAgentToken, value, &AppModel::remoteAgentTokenChanged);
}
void AppModel::setRemoteRITEnabled(bool value)
{
    assign(m_remoteRITEnabled, value, &AppModel::remoteRITEnabledChanged);
}
void AppModel::setRemoteRITOffsetHz(int value)
{
    assign(m_remoteRITOffsetHz, value, &AppModel::remoteRITOffsetHzChanged);
}
void AppModel::setRemoteXITEnabled(bool value)
{
    assign(m_remoteXITEnabled, value, &AppModel::remoteXITEnabledChanged);
}
void AppModel::setRemoteXITOffsetHz(int value)
{
    assign(m_remoteXITOffsetHz, value, &AppModel::remoteXITOffsetHzChanged);
}
void AppModel::setRemoteRFPowerWatts(int value)
{
    assign(m_remoteRFPowerWatts, value, &AppModel::remoteRFPowerWattsChanged);
}
void AppModel::setRemoteConfiguration(const RemoteStationConfiguration &value)
{
    assign(m_remoteConfiguration, value, &AppModel::remoteConfigurationChanged);
}
void AppModel::setRotatorTargetInput(const QString &value)
{
    assign(m_rotatorTargetInput, value, &AppModel::rotatorTargetInputChanged);
}

} // namespace kivo
