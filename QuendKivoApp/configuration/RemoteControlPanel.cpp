/*
 * Builds a panel that shows whether full control is on, shows any inhibitors reported in the
 * remote station status, and offers RIT and XIT offsets, RF power and station actions on an
 * AppModel. Edits go one way, into the model: toggles and committed number fields call the model's
 * setters, and each button first commits the focused field and then asks the model to apply or
 * perform. Every listed model change signal calls refresh, which rewrites each control from the
 * model and lets remotePanelControls decide what is enabled or shown. The constructor must create
 * every member before its final refresh, because refresh touches all of them.
 */
#include "QuendKivoApp/configuration/RemoteControlPanel.h"

#include "QuendKivoApp/model/StationRules.h"
#include "QuendKivoApp/kit/AdaptiveRow.h"
#include "QuendKivoApp/kit/EntryField.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/SymbolLabel.h"
#include "QuendKivoApp/kit/LineLimitedLabel.h"
#include "QuendKivoApp/kit/NumberField.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/model/AppModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

namespace kivo {

RemoteControlPanel::RemoteControlPanel(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(16);

    // The advisory has a line of its own below the control state: beside
    // it, the stretch would leave a cut-to-fit label no width at all.
    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    auto *state = new QHBoxLayout;
    state->setSpacing(8);
    m_fullControlSymbol = new SymbolLabel(14);
    m_fullControl = new QLabel;
    m_fullControl->setObjectName(QStringLiteral("remote.fullControl"));
    state->addWidget(m_fullControlSymbol);
    state->addWidget(m_fullControl);
    state->addStretch(1);
    m_advisory = new LineLimitedLabel(1);
    m_advisory->setObjectName(QStringLiteral("remote.advisory"));
    m_advisory->setFont(styleFont(TextStyle::Caption));
    setSecondaryStyle(m_advisory);
    header->addLayout(state);
    header->addWidget(m_advisory);
    layout->addLayout(header);

    // Both offset rows live in one AdaptiveRow, kept as m_offsets so refresh can enable or disable
    // RIT and XIT together.
    auto *offsets = new AdaptiveRow(16);
    offsets->setObjectName(QStringLiteral("remote.offsets"));
    // offsetControl fills m_rit and m_ritOffset through its reference parameters, so the connects
    // below must come after these two calls.
    offsets->addWidget(offsetControl(QStringLiteral("RIT"), QStringLiteral("rit"), m_rit, m_ritOffset,
                                     QStringLiteral("Apply RIT"), [this] { m_model.applyRemoteRIT(); }));
    offsets->addWidget(offsetControl(QStringLiteral("XIT"), QStringLiteral("xit"), m_xit, m_xitOffset,
                                     QStringLiteral("Apply XIT"), [this] { m_model.applyRemoteXIT(); }));
    m_offsets = offsets;
    layout->addWidget(offsets);
    // A toggle writes straight to the model with no apply step; the separate apply button sends
    // the stored settings on.
    connect(m_rit, &QCheckBox::toggled, &model, &AppModel::setRemoteRITEnabled);
    connect(m_xit, &QCheckBox::toggled, &model, &AppModel::setRemoteXITEnabled);
    // The committed qint64 is narrowed to the int the model setter takes; the field was built with
    // int's full range as its bounds.
    connect(m_ritOffset, &NumberField::valueCommitted, this,
            [this](qint64 v) { m_model.setRemoteRITOffsetHz(int(v)); });
    connect(m_xitOffset, &NumberField::valueCommitted, this,
            [this](qint64 v) { m_model.setRemoteXITOffsetHz(int(v)); });

    auto *station = new QHBoxLayout;
    station->setSpacing(8);
    // The field's bounds are int's full range, matching the int passed to setRemoteRFPowerWatts.
    m_power = new NumberField({.minimum = INT_MIN, .maximum = INT_MAX});
    m_power->setObjectName(QStringLiteral("remote.rfPower"));
    m_power->setPlaceholderText(QStringLiteral("RF power W"));
    m_power->setFixedWidth(118);
    connect(m_power, &NumberField::valueCommitted, this, [this](qint64 v) { m_model.setRemoteRFPowerWatts(int(v)); });
    m_applyPower = new QPushButton(QStringLiteral("Apply power"));
    m_applyPower->setObjectName(QStringLiteral("remote.applyPower"));
    // Committing the focused field first makes a power value still being typed reach the model
    // before applyRemoteRFPower runs.
    connect(m_applyPower, &QPushButton::clicked, this, [this] {
        commitFocusedField();
        m_model.applyRemoteRFPower();
    });
    station->addWidget(m_power);
    station->addWidget(m_applyPower);
    station->addStretch(1);
    m_amplifier = new QPushButton;
    m_amplifier->setObjectName(QStringLiteral("remote.amplifier"));
    // The action is asked for again at click time; when the model returns none, the click does
    // nothing.
    connect(m_amplifier, &QPushButton::clicked, this, [this] {
        commitFocusedField();
        if (const auto action = m_model.amplifierToggleAction())
            m_model.performRemoteStationAction(*action);
    });
    station->addWidget(m_amplifier);
    // Tune and Cancel share one body: each button's object name comes from rawValue(action), and
    // the conditional assignment below picks which member pointer receives it.
    for (const auto action : {RemoteStationAction::Tune, RemoteStationAction::Cancel}) {
        auto *button = new QPushButton(actionTitle(action));
        button->setObjectName(QStringLiteral("remote.") + rawValue(action));
        connect(button, &QPushButton::clicked, this, [this, action] {
            commitFocusedField();
            m_model.performRemoteStationAction(action);
        });
        station->addWidget(button);
        (action == RemoteStationAction::Tune ? m_tune : m_cancel) = button;
    }
    layout->addLayout(station);

    // Each of these signals triggers a full refresh, so refresh has to be harmless to run
    // repeatedly.
    for (auto signal : {&AppModel::configurationChanged, &AppModel::isRadioConnectedChanged,
                        &AppModel::isRunningChanged, &AppModel::remoteStationStatusChanged,
                        &AppModel::isRemoteAgentConnectedChanged, &AppModel::remoteRITEnabledChanged,
                        &AppModel::remoteRITOffsetHzChanged, &AppModel::remoteXITEnabledChanged,
                        &AppModel::remoteXITOffsetHzChanged, &AppModel::remoteRFPowerWattsChanged})
        connect(&model, signal, this, &RemoteControlPanel::refresh);
    // Fills every control from the model once, before any signal has fired.
    refresh();
}

// Builds one offset row (checkbox, Hz field, apply button) and hands the new checkbox and field
// back through toggle and offset; the caller supplies what the button does.
QWidget *RemoteControlPanel::offsetControl(const QString &label, const QString &name, QCheckBox *&toggle,
                                           NumberField *&offset, const QString &actionLabel,
                                           std::function<void()> action)
{
    auto *control = new QWidget;
    auto *row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    toggle = new QCheckBox(label);
    toggle->setObjectName(QStringLiteral("remote.") + name);
    // The field's bounds cover int's range, matching the int the offset setters take.
    offset = new NumberField({.minimum = INT_MIN, .maximum = INT_MAX});
    offset->setObjectName(QStringLiteral("remote.") + name + QStringLiteral("Offset"));
    offset->setPlaceholderText(QStringLiteral("Hz"));
    offset->setFixedWidth(96);
    auto *button = new QPushButton(actionLabel);
    // The name uses the visible label, so "RIT" gives "remote.applyRIT".
    button->setObjectName(QStringLiteral("remote.apply") + label);
    // Only action is captured; the button commits the focused field and then runs it.
    connect(button, &QPushButton::clicked, this, [action] {
        commitFocusedField();
        action();
    });
    row->addWidget(toggle);
    row->addWidget(offset);
    row->addWidget(button);
    row->addStretch(1);
    return control;
}

void RemoteControlPanel::refresh()
{
    // The configuration's allowCATTransmit alone decides the symbol, the text, their colour, and
    // the fullControl flag that remotePanelControls receives.
    const bool fullControl = m_model.configuration().allowCATTransmit;
    m_fullControlSymbol->setSymbol(fullControl ? QStringLiteral("checkmark.circle.fill")
                                               : QStringLiteral("pause.circle"),
                                   fullControl ? PlatformColor::Green : PlatformColor::Secondary);
    m_fullControl->setText(fullControl ? QStringLiteral("Full control enabled")
                                       : QStringLiteral("Full control disabled"));
    setForegroundColor(m_fullControl, fullControl ? PlatformColor::Green : PlatformColor::Secondary);

    const auto status = m_model.remoteStationStatus();
    // With no station status the list is empty, which hides the advisory; its text and tooltip are
    // still set, from the empty list.
    const QStringList inhibitors = status ? status->inhibitors : QStringList();
    m_advisory->setVisible(!inhibitors.isEmpty());
    // agentAdvisory also gets whether the station state is stale; the tooltip carries every
    // inhibitor joined.
    m_advisory->setFullText(agentAdvisory(inhibitors, m_model.stationStateIsStale()));
    m_advisory->setToolTip(joinedInhibitors(inhibitors));

    // setChecked emits toggled only when the state changes, and then hands the model's own value
    // back to its setter.
    m_rit->setChecked(m_model.remoteRITEnabled());
    m_ritOffset->setValue(m_model.remoteRITOffsetHz());
    m_xit->setChecked(m_model.remoteXITEnabled());
    m_xitOffset->setValue(m_model.remoteXITOffsetHz());
    m_power->setValue(m_model.remoteRFPowerWatts());

    // The panel makes no enable decisions itself: remotePanelControls works from the connection,
    // full control, the amplifier action and a per-action permission callback.
    const auto shown = remotePanelControls(m_model.isRadioConnected(), fullControl, m_model.amplifierToggleAction(),
                                           [this](RemoteStationAction a) { return m_model.remoteActionAllowed(a); });
    m_offsets->setEnabled(shown.offsets);
    m_applyPower->setEnabled(shown.applyPower);
    // When no amplifier action is offered, the button is hidden and keeps its old text, because
    // the text is only set when an action exists.
    m_amplifier->setVisible(shown.amplifier.has_value());
    if (shown.amplifier)
        m_amplifier->setText(actionTitle(*shown.amplifier));
    m_amplifier->setEnabled(shown.amplifierEnabled);
    m_tune->setEnabled(shown.tune);
    m_cancel->setEnabled(shown.cancel);
}

} // namespace kivo
