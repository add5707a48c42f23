/*
 * Turns the connection flags into a label, a platform colour and a symbol name, and textColor
 * adjusts that colour so it reads on a given palette.
 */
#include "QuendKivoApp/kit/ConnectionState.h"

namespace kivo {

QColor ConnectionPresentation::textColor(const QPalette &palette) const
{
    return kivo::textColor(color, palette);
}

ConnectionPresentation connectionPresentation(bool isRadioConnected, bool kindIsRemoteAgent,
                                              bool isRemoteAgentConnected, bool isRunning)
{
    // The checks run in priority order. For example, a connected radio while the service is still
    // running reads Connected. An agent connection counts only for the remote-agent kind.
    if (isRadioConnected)
        return {QStringLiteral("Connected"), PlatformColor::Green, QStringLiteral("checkmark.circle.fill")};
    if (kindIsRemoteAgent && isRemoteAgentConnected)
        return {QStringLiteral("Agent connected"), PlatformColor::Orange,
                QStringLiteral("exclamationmark.triangle.fill")};
    if (isRunning)
        return {QStringLiteral("Connecting"), PlatformColor::Orange, QStringLiteral("arrow.triangle.2.circlepath")};
    return {QStringLiteral("Stopped"), PlatformColor::Secondary, QStringLiteral("stop.circle")};
}

} // namespace kivo
