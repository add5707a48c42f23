/*
 * Runs the desktop side of the bridge. runDesktopApplication checks the command line before any
 * display opens, opens the QApplication while holding back Qt's messages, makes sure only one copy
 * runs per settings file, and then builds the model and a DesktopApplication. DesktopApplication
 * owns the configuration window and the station monitor, restores and saves their geometry, and
 * offers a tray menu and shortcuts to show them or to quit. Quitting always goes through
 * requestQuit, which stops the model and waits for it, for at most stopCapMilliseconds. Later
 * starts reach the running copy over a local socket, and termination signals arrive through a
 * socket pair.
 */
#include "QuendKivoApp/DesktopApplication.h"

#include "QuendKivoApp/CommandLine.h"
#include "QuendKivoApp/ProfileInstance.h"

#include "QuendKivoApp/configuration/ContentView.h"
#include "QuendKivoApp/kit/Icons.h"
#include "QuendKivoApp/kit/WindowStyle.h"
#include "QuendKivoApp/model/AppModel.h"
#include "QuendKivoApp/monitor/StationMonitorWindow.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QSettings>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kivo {

namespace {

// Settings keys for the two windows' geometry, read in the constructor and written by
// saveGeometry.
const QString configurationWindowKey = QStringLiteral("QuendMainConfigurationWindow");
const QString stationMonitorKey = QStringLiteral("QuendStationMonitor");

} // namespace

// A minimized window is restored first; raise and activateWindow then bring it forward and give it
// focus, as far as the window manager allows.
void restoreWindow(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// When exitProcess is empty, the exit callback ends the event loop with the given status.
DesktopApplication::DesktopApplication(AppModel &model, const QString &settingsPath,
                                       std::function<void(int status)> exitProcess, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_exitProcess(exitProcess ? std::move(exitProcess)
                                : [](int status) {
                                      // Queued: a start that fails while the first window shows
                                      // does so before the event loop runs.
                                      QMetaObject::invokeMethod(
                                          qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
                                  })
    , m_configurationWindow(std::make_unique<ContentView>(model))
    , m_stationMonitor(std::make_unique<StationMonitorWindow>(model))
{
    // Closing both windows keeps the bridge running; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    {
        // An empty settingsPath uses QSettings' default location, built from the organization and
        // application names; otherwise the given INI file is used. The object lives only for this
        // block.
        const auto settings = settingsPath.isEmpty()
                                  ? std::make_unique<QSettings>()
                                  : std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
        // A missing key gives an empty byte array, which restoreGeometry rejects, so the window
        // keeps its default placement.
        m_configurationWindow->restoreGeometry(settings->value(configurationWindowKey).toByteArray());
        m_stationMonitor->restoreGeometry(settings->value(stationMonitorKey).toByteArray());
    }

    // Each Ctrl+Q shortcut belongs to its own window, so it fires only while that window is
    // active.
    for (QWidget *window :
         {static_cast<QWidget *>(m_configurationWindow.get()), static_cast<QWidget *>(m_stationMonitor.get())}) {
        window->setWindowIcon(symbolIcon(QStringLiteral("quend-kivo"), window->palette().color(QPalette::WindowText)));
        auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
        connect(quit, &QShortcut::activated, this, &DesktopApplication::requestQuit);
    }
    auto *monitorShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), m_stationMonitor.get());
    connect(monitorShortcut, &QShortcut::activated, this, &DesktopApplication::showStationMonitor);

    connect(m_configurationWindow.get(), &ContentView::openStationMonitorRequested, this,
            &DesktopApplication::showStationMonitor);
    connect(m_stationMonitor.get(), &StationMonitorWindow::configureRequested, this,
            &DesktopApplication::showConfigurationWindow);
    connect(m_stationMonitor.get(), &StationMonitorWindow::quitRequested, this, &DesktopApplication::requestQuit);
    // Showing the configuration window's content is what triggers the model's automatic start.
    connect(m_configurationWindow.get(), &ContentView::contentShown, &m_model, &AppModel::startAutomatically);
    // Without a display nobody sees "Start failed": a service manager sees the exit status instead.
    if (!hasDisplay())
        connect(&m_model, &AppModel::startFailed, this, [this] {
            // Setting the status first makes requestQuit skip m_model.stop() and makes the process
            // exit with 1.
            m_exitStatus = 1;
            requestQuit();
        });
    installTray();
}

DesktopApplication::~DesktopApplication() = default;

ContentView *DesktopApplication::configurationWindow() const
{
    return m_configurationWindow.get();
}
StationMonitorWindow *DesktopApplication::stationMonitor() const
{
    return m_stationMonitor.get();
}

void DesktopApplication::showConfigurationWindow()
{
    restoreWindow(m_configurationWindow.get());
}
void DesktopApplication::showStationMonitor()
{
    restoreWindow(m_stationMonitor.get());
}

// Without a system tray, the windows' shortcuts and the signals are the only ways to quit.
void DesktopApplication::installTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(symbolIcon(QStringLiteral("quend-kivo"), QColor(Qt::white)), this);
    m_tray->setToolTip(QStringLiteral("Quend-Kivo"));
    // The menu has no parent because QSystemTrayIcon does not take ownership of it; it is deleted
    // along with the tray icon.
    auto *menu = new QMenu;
    connect(m_tray, &QObject::destroyed, menu, &QObject::deleteLater);
    menu->addAction(QStringLiteral("Configuration Window"), this, &DesktopApplication::showConfigurationWindow);
    menu->addAction(QStringLiteral("Station Monitor"), this, &DesktopApplication::showStationMonitor);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit Quend-Kivo"), this, &DesktopApplication::requestQuit);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the configuration window; the context click shows the menu
        // instead.
        if (reason == QSystemTrayIcon::Trigger)
            showConfigurationWindow();
    });
    m_tray->show();
}

// Writes both geometries through the model rather than through its own QSettings, and reports a
// failure through m_model.record.
void DesktopApplication::saveGeometry()
{
    // The model leaves a settings file it could not read as it stands.
    if (QString failure; !m_model.storeValues({{configurationWindowKey, m_configurationWindow->saveGeometry()},
                                               {stationMonitorKey, m_stationMonitor->saveGeometry()}},
                                              &failure))
        m_model.record(QStringLiteral("Window positions not saved: ") + failure);
}

void DesktopApplication::requestQuit()
{
    // The flag makes repeated Ctrl+Q presses, tray clicks or signals run the quit sequence only
    // once.
    if (m_quitPending)
        return;
    m_quitPending = true;
    saveGeometry();
    // A failed start has stopped everything already.
    if (m_exitStatus == 0)
        m_model.stop();
    // When stop() leaves nothing pending, the process exits right away.
    if (!m_model.isStopping()) {
        finishQuit();
        return;
    }
    // Whichever comes first, stopTaskFinished or the timer, ends the process; the m_exited guard
    // in finishQuit turns the other into a no-op.
    connect(&m_model, &AppModel::stopTaskFinished, this, &DesktopApplication::finishQuit);
    QTimer::singleShot(stopCapMilliseconds, this, &DesktopApplication::finishQuit);
}

void DesktopApplication::finishQuit()
{
    if (m_exited)
        return;
    m_exited = true;
    m_exitProcess(m_exitStatus);
}

// The offscreen and minimal platforms show no windows; any other platform counts as a display.
bool DesktopApplication::hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1StringView("offscreen") && platform != QLatin1StringView("minimal");
}

// Called only after the profile lock is taken, so a leftover socket of that name belongs to a copy
// that has ended and can be removed.
bool DesktopApplication::listenForLaterInstances(const QString &serverName)
{
    QLocalServer::removeServer(serverName);
    m_instanceServer = new QLocalServer(this);
    // Only the same user can connect.
    m_instanceServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_instanceServer, &QLocalServer::newConnection, this, [this] {
        // Each connecting copy gets the answer that matches this copy's display, and the
        // configuration window is shown; what the peer wrote is not read.
        while (QLocalSocket *peer = m_instanceServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            peer->write(ProfileInstance::answer(hasDisplay()));
            showConfigurationWindow();
        }
    });
    return m_instanceServer->listen(serverName);
}

namespace {

// Signal handlers write into one end of this pair, and a QSocketNotifier on the other end wakes
// the event loop, because Qt must not be called inside a handler.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // write() may be called from a signal handler; its result is ignored because the handler has
    // no way to act on it.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void print(std::FILE *stream, const QString &text)
{
    // Flushed at once because callers go on to _Exit, which skips the flushing of stdio buffers.
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
}

// What Qt says while the display opens, held back: a display that cannot be
// opened ends in a fatal message, which would abort, and the warnings before
// it blame the platform plug-in.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<HeldMessage> heldMessages;
// Holds the handler that was installed before, so held messages can be passed on to it.
QtMessageHandler qtMessageHandler = nullptr;
// What the command line was refused with, said instead when no display opens.
std::optional<CommandLineRequest> refusedCommandLine;

void holdWhileOpeningDisplay(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Non-fatal messages are kept for openDisplay to pass on once the display is open.
    if (type != QtFatalMsg) {
        heldMessages.append({type, context.category, text});
        return;
    }
    // A refused command line is reported instead of the display failure, with its own exit code.
    if (refusedCommandLine) {
        print(stderr, refusedCommandLine->text);
        // _Exit ends the process here, before Qt can abort on the fatal message, and runs no
        // atexit handlers.
        std::_Exit(refusedCommandLine->exitCode);
    }
    QStringList named;
    // Only the variables that are set are named, for example "DISPLAY=:0".
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            named.append(QString::fromLatin1(name) + u'=' + qEnvironmentVariable(name));
    print(stderr, QStringLiteral("quend-kivo: Start failed: the display cannot be opened (%1).\n")
                      .arg(named.join(QStringLiteral(", "))));
    std::_Exit(1);
}

std::unique_ptr<QApplication> openDisplay(int &argc, char **argv)
{
    // The hold covers only the QApplication constructor. Held messages are then passed on in
    // order, keeping their category but losing their file, line and function.
    qtMessageHandler = qInstallMessageHandler(holdWhileOpeningDisplay);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(qtMessageHandler);
    // std::exchange empties the list, so each message is passed on only once.
    for (const HeldMessage &message : std::exchange(heldMessages, {}))
        qtMessageHandler(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.constData()),
                         message.text);
    return app;
}

} // namespace

int runDesktopApplication(int &argc, char **argv, const QString &settingsPath,
                          const std::function<std::unique_ptr<AppModel>()> &makeModel)
{
    // Falls back to offscreen only when no display variable and no platform is set; a
    // QT_QPA_PLATFORM chosen by the user is left as it is.
    const bool offscreen = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                           && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (offscreen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The same names as the model's settings file uses.
    QApplication::setOrganizationName(QStringLiteral("tarnvale"));
    QApplication::setOrganizationDomain(QStringLiteral("tarnvale.com"));
    QApplication::setApplicationName(QStringLiteral("Quend-Kivo"));
    QApplication::setApplicationVersion(QStringLiteral(QK_VERSION));
    // Must come after the names above, since the default QSettings path is built from them.
    const QString settingsFile = settingsPath.isEmpty() ? QSettings().fileName() : settingsPath;

    // Help and version answer where no display can be opened. Qt itself
    // takes out its options once the display is open, and decides then what
    // reads as an error; where none opens, the refusal read here is said.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // First pass, on the raw arguments with Qt's options removed: help and version (exit code 0)
    // print and return without ever opening a display.
    const CommandLineRequest answer = parseCommandLine(withoutQtOptions(arguments), settingsFile);
    if (!answer.run && answer.exitCode == 0) {
        print(stdout, answer.text);
        return 0;
    }
    // The refusal is kept for holdWhileOpeningDisplay in case no display opens; otherwise the
    // second pass reports it.
    if (!answer.run)
        refusedCommandLine = answer;

    const std::unique_ptr<QApplication> app = openDisplay(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("quend-kivo"));
    QApplication::setStyle(makeWindowStyle());

    // Second pass, on the arguments QApplication left after taking out the options it understood,
    // so Qt's own verdict decides.
    const CommandLineRequest request = parseCommandLine(QCoreApplication::arguments(), settingsFile);
    if (!request.run) {
        print(request.toStandardError ? stderr : stdout, request.text);
        return request.exitCode;
    }

    ProfileInstance instance(settingsFile);
    // acquire fails with a failure text when no lock can be made, and without one when another
    // copy already holds a lock.
    if (!instance.acquire()) {
        if (!instance.failure().isEmpty()) {
            print(stderr, QStringLiteral("quend-kivo: cannot make sure only one copy runs for %1: %2.\n")
                              .arg(settingsFile, instance.failure()));
            return 1;
        }
        // The running copy is asked to show its windows, and this copy exits without starting a
        // bridge of its own.
        switch (ProfileInstance::handOver(instance.serverName())) {
        case ProfileInstance::HandOver::Shown:
            return 0;
        case ProfileInstance::HandOver::RunningWithoutDisplay:
            print(stderr, QStringLiteral("quend-kivo: Quend-Kivo already runs for %1 without a display; "
                                         "its windows cannot be shown here.\n")
                              .arg(settingsFile));
            return 1;
        case ProfileInstance::HandOver::NoAnswer:
            print(stderr,
                  QStringLiteral("quend-kivo: another copy holds %1 but does not answer.\n").arg(settingsFile));
            return 1;
        }
    }

    // Said only by the copy that serves.
    if (offscreen)
        print(stderr, QStringLiteral("quend-kivo: no display; running offscreen, the bridge still serves\n"));
    // Only the copy holding the profile lock builds the model.
    const std::unique_ptr<AppModel> model = makeModel();
    DesktopApplication desktop(*model, settingsPath);
    desktop.listenForLaterInstances(instance.serverName());

    std::unique_ptr<QSocketNotifier> notifier;
    // If socketpair fails, the signals keep their default action and end the process without
    // saving geometry or stopping the model.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &desktop, [&desktop] {
            char byte;
            [[maybe_unused]] const auto count = ::read(signalPipe[0], &byte, 1);
            desktop.requestQuit();
        });
        // Handlers are installed only after the notifier exists, so the first byte already has a
        // reader.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, onSignal);
    }
    // A session manager's request to save data quits the same way as Quit does.
    QObject::connect(app.get(), &QGuiApplication::commitDataRequest, &desktop, &DesktopApplication::requestQuit);

    desktop.showConfigurationWindow();
    // The default exit callback ends this loop, and exec returns the status it was given.
    return QApplication::exec();
}

} // namespace kivo
