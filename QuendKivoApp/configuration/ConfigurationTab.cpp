/*
 * Builds the Configuration tab: a scrolling pair of group boxes of settings rows, with a footer
 * holding per-kind guidance and Save Settings. Each control comes from a helper that connects its
 * edit signal to a write into the model. For configuration members the write goes through edit(),
 * which copies the record, changes one member through a pointer-to-member and writes the copy
 * back. Most helpers also append a refresher closure that pulls the current value back into the
 * control with its signals blocked. refresh() runs all refreshers, then shows only the rows the
 * selected connection kind lists plus a fixed set, keyed by row title in m_rows.
 */
#include "QuendKivoApp/configuration/ConfigurationTab.h"

#include "KivoCore/support/Async.h"
#include "QuendKivoApp/kit/PageControls.h"
#include "QuendKivoApp/kit/EntryField.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/LineLimitedLabel.h"
#include "QuendKivoApp/kit/NumberField.h"
#include "QuendKivoApp/model/AppModel.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kivo {

using Kind = AppConfiguration::ConnectionKind;

namespace {

// Also the key under which the tab shows and hides the row.
QString connectionRowTitle(ConnectionRow row)
{
    // There is no default branch; a value matching no case falls through to the empty title below.
    switch (row) {
    case ConnectionRow::SmartLinkEmail:
        return QStringLiteral("SmartLink email");
    case ConnectionRow::SmartLinkPassword:
        return QStringLiteral("Password");
    case ConnectionRow::SmartLinkRadioSerial:
        return QStringLiteral("Radio serial");
    case ConnectionRow::RemoteAgentURL:
        return QStringLiteral("Agent HTTPS URL");
    case ConnectionRow::RemoteAgentToken:
        return QStringLiteral("Bearer token");
    case ConnectionRow::RadioHost:
        return QStringLiteral("Radio host");
    case ConnectionRow::Station:
        return QStringLiteral("Station");
    case ConnectionRow::LegacyKIVOHost:
        return QStringLiteral("KIVO host");
    case ConnectionRow::LegacyKIVOPort:
        return QStringLiteral("KIVO CAT port");
    case ConnectionRow::LegacyKIVOSupervision:
        return QStringLiteral("Supervision");
    case ConnectionRow::LegacyKIVOLaunchCommand:
        return QStringLiteral("Launch command");
    case ConnectionRow::LegacyKIVOProcessName:
        return QStringLiteral("Process name");
    }
    // No row is added under an empty title, so such a row would stay hidden in refresh().
    return {};
}

} // namespace

// Titles come in the descriptor's row order. refresh() matches them against the m_rows keys, so
// each must equal the title passed to addRow for that row.
QStringList connectionRowTitles(Kind kind)
{
    QStringList titles;
    for (const ConnectionRow row : descriptorOf(kind).rows)
        titles << connectionRowTitle(row);
    return titles;
}

namespace {

// The button does not wait for the save; its outcome is a line of the log.
QCoro::Task<void> withoutResult(QCoro::Task<bool> task)
{
    // Awaits the save and drops its bool result, so launch() can take a task with no value.
    co_await task;
}

QGridLayout *settingsGrid(QWidget *parent)
{
    auto *grid = new QGridLayout(parent);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // Column 1, the controls, takes the spare width; the title labels in column 0 keep their size.
    grid->setColumnStretch(1, 1);
    return grid;
}

QWidget *hbox(std::initializer_list<QWidget *> widgets)
{
    // The row widget has no parent here; it gets one when the caller places it in a grid.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Text fields of no fixed width share the room; buttons keep their size.
    for (QWidget *widget : widgets)
        layout->addWidget(widget,
                          qobject_cast<QLineEdit *>(widget) && widget->maximumWidth() == QWIDGETSIZE_MAX ? 1 : 0);
    // In the Station row the station-name field stretches, while the Slice label and the slice
    // field stay at their size; the slice field has a fixed width of 64, so its maximum width is
    // no longer QWIDGETSIZE_MAX.
    return row;
}

} // namespace

ConfigurationTab::ConfigurationTab(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The boxes scroll; the guidance and Save stay in view below them.
    auto *boxes = new QWidget;
    auto *stack = new QVBoxLayout(boxes);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    // Both builders fill m_rows and m_refreshers, which must be done before the refresh() call at
    // the end of this constructor.
    stack->addWidget(makeConnectionBox());
    stack->addWidget(makeLocalServicesBox());
    stack->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // A stretch of 1 gives the scrolling boxes all the spare height, leaving the footer at its
    // natural height.
    layout->addWidget(scrollingPart(boxes), 1);

    auto *footer = new QHBoxLayout;
    // The guidance is capped at two lines; refresh() sets its text from the selected kind's
    // descriptor.
    m_guidance = new LineLimitedLabel(2);
    m_guidance->setObjectName(QStringLiteral("configuration.guidance"));
    m_guidance->setFont(styleFont(TextStyle::Caption));
    setSecondaryStyle(m_guidance);
    footer->addWidget(m_guidance, 1);
    auto *save = new QPushButton(QStringLiteral("Save Settings"));
    save->setObjectName(QStringLiteral("configuration.save"));
    connect(save, &QPushButton::clicked, this, &ConfigurationTab::save);
    // A page's shortcut fires only while the page is shown and enabled: on
    // this tab, while the bridge is stopped.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // Ctrl+S and the button both go through the same save(), with its check.
    connect(shortcut, &QShortcut::activated, this, &ConfigurationTab::save);
    footer->addWidget(save);
    layout->addLayout(footer);

    connect(&model, &AppModel::configurationChanged, this, &ConfigurationTab::refresh);
    // The password and the token are read and written through their own model calls rather than
    // the configuration, so their signals need their own connections to refresh().
    connect(&model, &AppModel::smartLinkPasswordChanged, this, &ConfigurationTab::refresh);
    connect(&model, &AppModel::remoteAgentTokenChanged, this, &ConfigurationTab::refresh);
    // Sets every control from the model and hides the rows the current kind does not use.
    refresh();
}

void ConfigurationTab::save()
{
    // Runs first, so the check and the save see the fields after commitFocusedField has acted.
    commitFocusedField();
    // An installed check, such as the window's check over several pages, takes precedence; without
    // one, only this tab's number fields are examined. An empty string means no problem was found.
    if (const QString problem = m_settingsCheck ? m_settingsCheck() : invalidNumberProblem(this); !problem.isEmpty()) {
        // The problem is recorded through the model and nothing is saved.
        m_model.record(QStringLiteral("Could not save settings: ") + problem);
        return;
    }
    // The save starts and save() returns at once, without waiting for its result.
    launch(withoutResult(m_model.save()));
}

void ConfigurationTab::edit(const std::function<void(AppConfiguration &)> &change)
{
    // Works on a copy so that setConfiguration receives one complete record with just the one
    // member changed.
    AppConfiguration configuration = m_model.configuration();
    change(configuration);
    m_model.setConfiguration(configuration);
}

void ConfigurationTab::addRow(QGridLayout *grid, const QString &title, QWidget *content, bool fixedTitle)
{
    // rowCount() is the next free row, and help rows added by addHelp count too, so rows stack in
    // call order.
    const int row = grid->rowCount();
    QLabel *label = rowLabel(title);
    // A fixed width of 154 lines the titles up across both boxes; the toggle rows pass false and
    // keep their natural width.
    if (fixedTitle)
        label->setFixedWidth(154);
    grid->addWidget(label, row, 0);
    grid->addWidget(content, row, 1);
    // Titles act as keys. A second addRow with the same title replaces the earlier entry, and
    // refresh() would then no longer show or hide the earlier widgets.
    m_rows[title] = {label, content};
}

void ConfigurationTab::addHelp(QGridLayout *grid, const QString &rowTitle, const QString &text)
{
    auto *help = new LineLimitedLabel(2);
    help->setFont(styleFont(TextStyle::Caption));
    setSecondaryStyle(help);
    showFullText(help, text);
    // Close under the row it explains.
    grid->addWidget(help, grid->rowCount(), 1, Qt::AlignTop);
    // Appending to the row's list makes refresh() show and hide the help together with its row.
    // operator[] creates the entry if no row with this title exists yet.
    m_rows[rowTitle].append(help);
}

QLineEdit *ConfigurationTab::textField(const QString &name, const QString &placeholder, TextField field)
{
    auto *lineEdit = new QLineEdit;
    lineEdit->setObjectName(name);
    lineEdit->setPlaceholderText(placeholder);
    setPlaceholderStyle(lineEdit);
    connect(lineEdit, &QLineEdit::textEdited, this,
            [this, field](const QString &text) { edit([&](AppConfiguration &c) { c.*field = text; }); });
    m_refreshers.append([this, lineEdit, field] {
        const QString value = m_model.configuration().*field;
        // A focused field is left alone so a model update does not replace text being typed. Equal
        // text is skipped so the cursor does not jump.
        if (!lineEdit->hasFocus() && lineEdit->text() != value) {
            const QSignalBlocker blocker(lineEdit);
            lineEdit->setText(value);
        }
    });
    return lineEdit;
}

QLineEdit *ConfigurationTab::secretField(const QString &name, const QString &placeholder,
                                         std::function<void(const QString &)> set, std::function<QString()> get)
{
    auto *lineEdit = new QLineEdit;
    lineEdit->setObjectName(name);
    lineEdit->setPlaceholderText(placeholder);
    setPlaceholderStyle(lineEdit);
    lineEdit->setEchoMode(QLineEdit::Password);
    // Each edit goes straight to the given setter; these values are kept outside the configuration
    // record.
    connect(lineEdit, &QLineEdit::textEdited, this, std::move(set));
    // The getter is moved into the closure; this closure does not use this.
    m_refreshers.append([lineEdit, get = std::move(get)] {
        const QString value = get();
        // The model empties a saved token: show the placeholder again even
        // while the field still has focus from typing it.
        if ((!lineEdit->hasFocus() || value.isEmpty()) && lineEdit->text() != value) {
            const QSignalBlocker blocker(lineEdit);
            lineEdit->setText(value);
        }
    });
    return lineEdit;
}

NumberField *ConfigurationTab::portField(const QString &name, const QString &title, PortField field)
{
    // Accepted values run from lowestPort to 65535, the largest value the quint16 conversion on
    // commit can hold.
    auto *number = new NumberField({.minimum = AppConfiguration::lowestPort, .maximum = 65535});
    number->setObjectName(name);
    number->setPlaceholderText(QStringLiteral("Port"));
    number->setAccessibleName(title);
    number->setIdentifier(true);
    // The model changes only on a committed value, not on each keystroke, unlike the text fields.
    connect(number, &NumberField::valueCommitted, this,
            [this, field](qint64 value) { edit([&](AppConfiguration &c) { c.*field = quint16(value); }); });
    // Unlike the text fields, there is no focus test; the model's value is set even into a focused
    // field.
    m_refreshers.append([this, number, field] {
        const QSignalBlocker blocker(number);
        number->setValue(m_model.configuration().*field);
    });
    return number;
}

QCheckBox *ConfigurationTab::toggle(const QString &name, const QString &label, Switch field)
{
    auto *box = new QCheckBox(label);
    box->setObjectName(name);
    // toggled also fires on setChecked, which is why the refresher blocks the box's signals.
    connect(box, &QCheckBox::toggled, this,
            [this, field](bool on) { edit([&](AppConfiguration &c) { c.*field = on; }); });
    m_refreshers.append([this, box, field] {
        const QSignalBlocker blocker(box);
        box->setChecked(m_model.configuration().*field);
    });
    return box;
}

QPushButton *ConfigurationTab::button(const QString &name, const QString &title, std::function<void()> operation)
{
    auto *push = new QPushButton(title);
    push->setObjectName(name);
    // Buttons get no refresher; the operation runs on each click.
    connect(push, &QPushButton::clicked, this, std::move(operation));
    return push;
}

QWidget *ConfigurationTab::makeConnectionBox()
{
    auto *box = new QGroupBox(QStringLiteral("Connection"));
    box->setObjectName(QStringLiteral("configuration.connection"));
    auto *grid = settingsGrid(box);

    m_kindPicker = new QComboBox;
    m_kindPicker->setObjectName(QStringLiteral("configuration.connectionKind"));
    m_kindPicker->setAccessibleName(QStringLiteral("Radio connection"));
    for (const ConnectionKindDescriptor &descriptor : connectionKindDescriptors())
        m_kindPicker->addItem(descriptor.name, int(descriptor.kind));
    connect(m_kindPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const Kind kind = Kind(m_kindPicker->itemData(index).toInt());
        edit([&](AppConfiguration &c) { c.connectionKind = kind; });
    });
    m_refreshers.append([this] {
        const QSignalBlocker blocker(m_kindPicker);
        // findData maps the model's kind to its item; a kind with no item yields -1, which clears
        // the selection.
        m_kindPicker->setCurrentIndex(m_kindPicker->findData(int(m_model.configuration().connectionKind)));
    });
    // This title is in refresh()'s always-shown list, so the picker stays visible for every kind.
    addRow(grid, QStringLiteral("Radio connection"), m_kindPicker);

    using C = AppConfiguration;
    // Each row below is keyed by this same function's title, which is what connectionRowTitles()
    // returns for a kind.
    const auto title = connectionRowTitle;
    addRow(grid, title(ConnectionRow::SmartLinkEmail),
           textField(QStringLiteral("configuration.smartLinkEmail"), QStringLiteral("Email"), &C::smartLinkEmail));
    addRow(grid, title(ConnectionRow::SmartLinkPassword),
           secretField(
               QStringLiteral("configuration.smartLinkPassword"), QStringLiteral("Needed once"),
               [this](const QString &text) { m_model.setSmartLinkPassword(text); },
               [this] { return m_model.smartLinkPassword(); }));
    // The serial field and both buttons share one row widget, so they are shown and hidden
    // together.
    addRow(grid, title(ConnectionRow::SmartLinkRadioSerial),
           hbox({textField(QStringLiteral("configuration.smartLinkRadioSerial"),
                           QStringLiteral("Optional preferred serial"), &C::smartLinkRadioSerial),
                 button(QStringLiteral("configuration.forgetSession"), QStringLiteral("Forget session"),
                        [this] { m_model.forgetSmartLinkSession(); }),
                 button(QStringLiteral("configuration.resetPin"), QStringLiteral("Reset pin"),
                        [this] { m_model.resetSmartLinkCertificatePin(); })}));
    addRow(grid, title(ConnectionRow::RemoteAgentURL),
           textField(QStringLiteral("configuration.remoteAgentBaseURL"),
                     QStringLiteral("https://station-pc.local:8443"), &C::remoteAgentBaseURL));
    addRow(grid, title(ConnectionRow::RemoteAgentToken),
           hbox({secretField(
                     QStringLiteral("configuration.remoteAgentToken"), QStringLiteral("Stored securely in the keyring"),
                     [this](const QString &text) { m_model.setRemoteAgentToken(text); },
                     [this] { return m_model.remoteAgentToken(); }),
                 button(QStringLiteral("configuration.forgetToken"), QStringLiteral("Forget saved token"),
                        [this] { m_model.forgetRemoteAgentToken(); })}));
    addRow(grid, title(ConnectionRow::RadioHost),
           textField(QStringLiteral("configuration.radioHost"), QStringLiteral("IP address or hostname"),
                     &C::radioHost));

    // The fixed width of 64 also makes hbox give this field no stretch.
    QLineEdit *slice = textField(QStringLiteral("configuration.sliceLetter"), QStringLiteral("A"), &C::sliceLetter);
    slice->setFixedWidth(64);
    addRow(grid, title(ConnectionRow::Station),
           hbox({textField(QStringLiteral("configuration.stationName"), QStringLiteral("Station name"),
                           &C::stationName),
                 rowLabel(QStringLiteral("Slice")), slice}));
    addRow(grid, title(ConnectionRow::LegacyKIVOHost),
           textField(QStringLiteral("configuration.legacyKIVOHost"), QStringLiteral("Host"), &C::legacyKIVOHost));
    // The row title doubles as the port field's accessible name.
    addRow(grid, title(ConnectionRow::LegacyKIVOPort),
           portField(QStringLiteral("configuration.legacyKIVOPort"), title(ConnectionRow::LegacyKIVOPort),
                     &C::legacyKIVOPort));
    addRow(grid, title(ConnectionRow::LegacyKIVOSupervision),
           toggle(QStringLiteral("configuration.superviseLegacyKIVO"),
                  QStringLiteral("Restart KIVO automatically if it crashes"), &C::superviseLegacyKIVO),
           false);
    addRow(grid, title(ConnectionRow::LegacyKIVOLaunchCommand),
           textField(QStringLiteral("configuration.legacyKIVOLaunchCommand"),
                     QStringLiteral("Program and arguments"), &C::legacyKIVOLaunchCommand));
    addRow(grid, title(ConnectionRow::LegacyKIVOProcessName),
           textField(QStringLiteral("configuration.legacyKIVOProcessName"),
                     QStringLiteral("Empty: the command's program"), &C::legacyKIVOProcessName));
    // The help is keyed to the process-name row, so it appears only for kinds that list that row.
    addHelp(grid, title(ConnectionRow::LegacyKIVOProcessName),
            QStringLiteral("Supervision runs the command when no process of this name is running."));
    return box;
}

QWidget *ConfigurationTab::makeLocalServicesBox()
{
    using C = AppConfiguration;
    auto *box = new QGroupBox(QStringLiteral("Local services"));
    box->setObjectName(QStringLiteral("configuration.localServices"));
    auto *grid = settingsGrid(box);
    // These four titles are in refresh()'s always-shown list, so this box is visible for every
    // kind.
    addRow(grid, QStringLiteral("CAT port"),
           portField(QStringLiteral("configuration.catPort"), QStringLiteral("CAT port"), &C::catPort));
    addRow(grid, QStringLiteral("RigCtlD port"),
           portField(QStringLiteral("configuration.rigCtlPort"), QStringLiteral("RigCtlD port"), &C::rigCtlPort));
    addRow(grid, QStringLiteral("Control"),
           toggle(QStringLiteral("configuration.allowCATTransmit"),
                  QStringLiteral("Enable full CAT and station control"), &C::allowCATTransmit),
           false);
    addRow(grid, QStringLiteral("Startup"),
           toggle(QStringLiteral("configuration.launchServersAutomatically"),
                  QStringLiteral("Start protocol servers automatically"), &C::launchServersAutomatically),
           false);
    return box;
}

void ConfigurationTab::refresh()
{
    // Refreshers run in creation order and bring every control in line with the model before
    // visibility changes.
    for (const auto &refresher : m_refreshers)
        refresher();
    const Kind kind = m_model.configuration().connectionKind;
    // Built once and compared by exact text, so these strings must match the addRow titles.
    static const QStringList alwaysShown{QStringLiteral("Radio connection"), QStringLiteral("CAT port"),
                                         QStringLiteral("RigCtlD port"), QStringLiteral("Control"),
                                         QStringLiteral("Startup")};
    const QStringList shown = connectionRowTitles(kind);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        // For a kind whose descriptor lists only Radio host and Station, those two rows and the
        // five fixed rows are shown. Every other Connection row is hidden, along with any help
        // attached to it.
        const bool visible = alwaysShown.contains(it.key()) || shown.contains(it.key());
        for (QWidget *widget : it.value())
            widget->setVisible(visible);
    }
    // The guidance text follows the kind, capped at two lines.
    showFullText(m_guidance, descriptorOf(kind).guidance);
}

} // namespace kivo
