/*
 * A push button made the window's default button when it is constructed.
 */
#include "QuendKivoApp/kit/ProminentButton.h"

namespace kivo {

ProminentButton::ProminentButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setDefault(true);
}

} // namespace kivo
